#pragma once

#include "acquisition/Transducer.h"

#include "host/core/Properties.h"

#include <QWidget>

#include <memory>

class Ui_TransducerWidget;

namespace Valdoran::US {

/// Edits one transducer: linear or convex array, pitch, number of elements
/// and radius of curvature. The edited values live in a properties record
/// under the transducer's own keys ("type", "pitch", "numberElements",
/// "radiusCurvature"); every edit that leaves the record usable rebuilds the
/// held transducer and announces it.
///
/// A record is usable with at least 2 elements and values within the
/// model's bounds (`Transducer::problem`: a pitch of at least 1 µm and, for a
/// convex array, a radius above 0 and an arc of at most one turn). An
/// unusable record stays shown and kept, announces nothing and leaves the
/// held transducer as it was. The radius stays in the record while the array
/// is linear, so switching back to convex reuses it.
///
/// GUI thread only.
class TransducerWidget : public QWidget {
  Q_OBJECT

 public:
  /// Shows and holds the defaults: a linear array of 64 elements, pitch
  /// 0.15 mm (radius 50 mm kept for convex). Announces them once, before any
  /// receiver can be connected.
  explicit TransducerWidget(QWidget* parent = nullptr);
  ~TransducerWidget() override;

  /// Shows and holds `transducer` without announcing it. Values beyond a
  /// control's range are shown clamped, while the record and the held
  /// transducer keep them.
  void setTransducer(Transducer const& transducer);
  /// The last usable transducer.
  Transducer const& transducer() const { return m_transducer; }

 signals:
  /// The held transducer, after an edit rebuilt it.
  void transducerChanged(Transducer const& transducer);

 private:
  void initGUI();
  void updateGUI();
  void setDefaultParameters();
  void createAndSignalTransducer();
  void switchLinear();
  void switchConvex();
  bool isUsable() const;

  std::unique_ptr<Ui_TransducerWidget> m_form;
  Transducer m_transducer;
  Properties m_parameters;
};

}  // namespace Valdoran::US
