#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace Valdoran::QtHelpers {

/// The host icon of that name ("IconAdd", "IconRemove") drawn at the usual
/// sizes, in `color` (the palette's text colour when null) and, for the
/// disabled state, in `disabledColor` (grey when null). An unknown name gives
/// an empty icon.
QIcon generateMultiSizeIcon(QString const& name, QColor const* color, QColor const* disabledColor);

}  // namespace Valdoran::QtHelpers
