#pragma once

#include "acquisition/FrameAcquisition.h"
#include "acquisition/Transducer.h"

#include "host/core/Properties.h"
#include "host/core/Variant.h"

#include <QWidget>

#include <memory>
#include <variant>

class Ui_FrameAcquisitionWidget;

namespace Valdoran::US {

/// Edits the parameters from which one frame acquisition is generated: the
/// scan type (focused, plane wave, diverging wave), depth, pulse, speed of
/// sound, apertures and sampling frequency, and the settings of the chosen
/// scan type. The values live in a properties record in the model's keys and
/// units (millimetres, hertz, millimetres per second, radians); the controls
/// show megahertz, metres per second and degrees. Every accepted edit
/// regenerates the held acquisition from the record and the transducer given
/// to it, and announces it.
///
/// A value that must be positive and is not (0 typed into such a field)
/// stays shown but changes nothing. A regeneration that fails is logged and
/// leaves the held acquisition as it was, unannounced.
///
/// GUI thread only.
class FrameAcquisitionWidget : public QWidget {
  Q_OBJECT

 public:
  /// Free choice of the receive sampling frequency.
  struct ReceiveSamplingFrequencyUnrestricted {};
  /// The receive sampling frequency lies within [lowest, highest] (hertz).
  struct ReceiveSamplingFrequencyRange {
    double lowest = 0.0;
    double highest = 0.0;
  };
  /// Which receive sampling frequencies are offered; `std::monostate`: none,
  /// the frequency is not the user's to choose.
  using ReceiveSamplingFrequencyOptions =
      Utils::Variant<std::monostate, ReceiveSamplingFrequencyUnrestricted, ReceiveSamplingFrequencyRange>;

  /// Shows the defaults (focused scan) and announces the held acquisition
  /// once, before any receiver can be connected. Until a transducer is given
  /// (`setTransducer`, `setFrameAcquisition`) there is nothing to generate
  /// and the held acquisition stays empty.
  explicit FrameAcquisitionWidget(QWidget* parent = nullptr);
  ~FrameAcquisitionWidget() override;

  /// Puts the transducer into the record and regenerates the held
  /// acquisition with it, without refreshing the controls or announcing.
  /// Exceptions of the model pass to the caller, with record and acquisition
  /// unchanged.
  void setTransducer(Transducer const& transducer);
  /// Holds and shows `acquisition` without announcing it. Its stored form
  /// goes into the record (the parameters when they regenerate it, its events
  /// otherwise; keys it does not write keep their values), except its
  /// regions, geometry and metadata: the next edit regenerates those from the
  /// parameters, or keeps the held ones for given events. Values beyond a
  /// control's range are shown clamped while the record keeps them.
  void setFrameAcquisition(FrameAcquisition const& acquisition);
  FrameAcquisition const& frameAcquisition() const { return m_frameAcquisition; }

  /// Applies the options to the sampling-frequency control and to the
  /// record's frequency (clamped into a range, 0 when not offered), then
  /// refreshes the controls. Nothing is regenerated or announced; the new
  /// frequency takes effect with the next edit. Before any options are given
  /// the choice is free.
  void setReceiveSamplingFrequencyOptions(ReceiveSamplingFrequencyOptions const& options);

 signals:
  /// The held acquisition, after an edit regenerated it.
  void frameAcquisitionChanged(FrameAcquisition const& acquisition);

 private:
  void initGUI();
  void updateGUI();
  void setDefaultParameters();
  void createAndSignalFrameAcquisition();
  void switchFocused();
  void switchPlaneWave();
  void switchDivergingWave();
  void switchScanType(int eventType);

  std::unique_ptr<Ui_FrameAcquisitionWidget> m_form;
  FrameAcquisition m_frameAcquisition;
  Properties m_parameters;
};

}  // namespace Valdoran::US
