#pragma once

#include "FrameAcquisitionWidget.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/Transducer.h"

#include "host/core/Properties.h"

#include <QWidget>

#include <memory>
#include <vector>

class Ui_AcquisitionSequenceWidget;

namespace Valdoran::US {

class TransducerWidget;

/// Edits an acquisition sequence: a list of frame acquisitions, each in its
/// own frame acquisition editor, all on one transducer edited in an embedded
/// transducer editor. Edits collect in a pending record; "Apply" makes it the
/// held sequence and announces it, "Reset" rebuilds the editors from the
/// held sequence.
///
/// The held sequence is never empty after construction: an "Apply" whose
/// record does not give a consistent sequence is logged and keeps the held
/// sequence (and the pending edits, for "Reset"). Failures inside the
/// handlers of the controls are logged and never leave them.
///
/// GUI thread only.
class AcquisitionSequenceWidget : public QWidget {
  Q_OBJECT

 public:
  using ReceiveSamplingFrequencyOptions = FrameAcquisitionWidget::ReceiveSamplingFrequencyOptions;

  /// One frame editor with its defaults on the transducer editor's defaults,
  /// applied and announced once, before any receiver can be connected. With
  /// `transducerEditable` false the transducer is shown but not editable.
  explicit AcquisitionSequenceWidget(QWidget* parent = nullptr, bool transducerEditable = true);
  ~AcquisitionSequenceWidget() override;

  /// Holds and shows `sequence` (one frame editor per frame acquisition, the
  /// transducer of its first), discarding pending edits, without announcing
  /// it. An empty or inconsistent sequence throws `std::invalid_argument`
  /// before anything changes.
  void setAcquisitionSequence(AcquisitionSequence const& sequence);
  /// The applied sequence; pending edits are not in it.
  AcquisitionSequence const& acquisitionSequence() const { return m_sequence; }

  /// Shows the transducer and regenerates every frame with it; applies at
  /// once with `applyImmediately`, else leaves it pending.
  void setTransducer(Transducer const& transducer, bool applyImmediately);
  /// Passes the options to every frame editor, now and when added later.
  void setReceiveSamplingFrequencyOptions(ReceiveSamplingFrequencyOptions const& options);

 signals:
  /// The held sequence, after "Apply" committed it.
  void acquisitionSequenceChanged(AcquisitionSequence const& sequence);

 private:
  void initGUI();
  void updateGUI();
  void addFrameAcquisitionWidget(FrameAcquisitionWidget* widget);
  void addNewFrameAcquisition();
  void removeFrameAcquisitionWidget(int index);
  void clearFrameAcquisitionWidgets();
  void frameAcquisitionChanged();
  void setUserMadeChanges();
  void applyConfigurationChanges();
  void resetConfigurationChanges();
  bool createAndSignalAcquisitionSequence();
  void setDefaultParameters();
  Properties sequenceRecordFromEditors();

  std::unique_ptr<Ui_AcquisitionSequenceWidget> m_form;
  AcquisitionSequence m_sequence;
  ReceiveSamplingFrequencyOptions m_receiveSamplingFrequencyOptions;
  Properties m_pendingRecord;
  bool m_userMadeChanges = false;
  std::vector<FrameAcquisitionWidget*> m_frameAcquisitionWidgets;
  TransducerWidget* m_transducerWidget = nullptr;
};

}  // namespace Valdoran::US
