#pragma once

#include "host/core/Log.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <exception>

class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QSpinBox;

namespace Valdoran::QtHelpers {

/// The host icon of that name ("IconAdd", "IconRemove") drawn at the usual
/// sizes, in `color` (the palette's text colour when null) and, for the
/// disabled state, in `disabledColor` (grey when null). An unknown name gives
/// an empty icon.
QIcon generateMultiSizeIcon(QString const& name, QColor const* color, QColor const* disabledColor);

// Controls refreshed from a model through `setSilent` emit no change signal,
// so that showing a value is never mistaken for the user editing it. A value
// outside the control's range is shown clamped, as the control would.

void setSilent(QDoubleSpinBox* spinBox, double value);
void setSilent(QSpinBox* spinBox, int value);
/// Selects the item at `index` (-1 selects none).
void setSilent(QComboBox* comboBox, int index);
/// Sets the checked state. In an exclusive button group the button that
/// loses its check stays silent as well.
void setSilent(QAbstractButton* button, bool checked);

/// Lets the user fold the group box away: its title gets a check box, and
/// unchecking it hides the box's content (checking shows it again). Starts
/// unfolded. A child disabled on its own stays disabled when unfolded.
void makeExpandable(QGroupBox* groupBox);

/// Runs a slot's `work` so that no exception leaves the slot: a failure is
/// logged as an error under `category` ("<handler> failed: <reason>"), then
/// `refresh` shows the model's state again (its own failure only keeps what
/// the controls show).
template <typename Work, typename Refresh>
void guardSlot(char const* category, char const* handler, Work&& work, Refresh&& refresh) {
  try {
    work();
    return;
  } catch (std::exception const& e) {
    VALDORAN_LOG(Log::Error, category, handler << " failed: " << e.what());
  } catch (...) {
    VALDORAN_LOG(Log::Error, category, handler << " failed with an unknown exception");
  }
  try {
    refresh();
  } catch (...) {
    // The controls keep what they show; the failure is logged above.
  }
}

}  // namespace Valdoran::QtHelpers
