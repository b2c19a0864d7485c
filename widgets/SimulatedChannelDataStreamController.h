#pragma once

#include "host/gui/StreamControllerBase.h"
#include "host/stream/CreateStreamIoAlgorithm.h"

#include <memory>

class QComboBox;
class Ui_SimulatedChannelDataStreamController;

namespace Valdoran {
class SignalConnection;
}

namespace Valdoran::US {

class AcquisitionSequence;
class AcquisitionSequenceWidget;
class SimulatedChannelDataStream;

/// The panel of the IO algorithm that creates a simulated channel-data
/// stream: frame rate, amplitudes, simulator, phantom, inter-event motion,
/// data type, channel-data layout, the acquisition sequence (in an embedded
/// sequence editor) and start/stop.
///
/// The panel keeps no copy of the parameters: every edit goes to the
/// stream's setter at once, and the controls are refreshed from the
/// stream's getters. The three layout boxes always show a permutation of the
/// three quantities; they are never refreshed from the stream.
///
/// The stream announces its state changes on its own control thread; the
/// panel follows on the GUI thread only. No exception leaves a handler: a
/// failure is logged under "SimulatedChannelDataStreamController" and the
/// controls show what the stream holds.
///
/// GUI thread only.
class SimulatedChannelDataStreamController : public StreamControllerBase {
  Q_OBJECT

 public:
  using IoAlgorithm = CreateStreamIoAlgorithm<SimulatedChannelDataStream, true, true>;

  explicit SimulatedChannelDataStreamController(IoAlgorithm* algorithm);
  /// Cuts the state subscription first; the stream itself is not touched.
  ~SimulatedChannelDataStreamController() override;

  /// Binds the stream the algorithm made, follows its state changes and
  /// synchronises the acquisition sequence with the editor. Throws
  /// std::runtime_error when the algorithm holds no simulated stream.
  void init() override;

  /// The stream being driven; null before a successful `init`.
  SimulatedChannelDataStream* simulatedStream() const { return m_stream; }
  AcquisitionSequenceWidget* sequenceEditor() const { return m_sequenceEditor; }

 public slots:
  void updateGUI();
  void onStartStopClicked();
  void onAcquisitionSequenceChanged(AcquisitionSequence const& sequence);
  void onAmplitudeChanged(double);
  void onSimulatorMethodChanged(int index);
  void onPhantomOriginChanged(double);
  void onInterEventPhantomMotionChanged(double);
  void onPhantomTypeChanged(int index);

 private:
  void setupGUI();
  void onTargetFrameRateChanged(double rate);
  void onDataTypeChanged(int index);
  /// Applies the layout rule for the box of image axis `axis` now showing
  /// quantity `value`, then hands the boxes' layout to the stream.
  void onDataLayoutChanged(int axis, int value);
  /// Runs a handler's work on the bound stream; a failure is logged and the
  /// controls are shown from the stream again.
  template <typename F>
  void guarded(char const* handler, F&& work);

  SimulatedChannelDataStream* m_stream = nullptr;
  std::shared_ptr<SignalConnection> m_stateConnection;
  IoAlgorithm* m_algorithm;
  std::unique_ptr<Ui_SimulatedChannelDataStreamController> m_form;
  AcquisitionSequenceWidget* m_sequenceEditor;
};

}  // namespace Valdoran::US
