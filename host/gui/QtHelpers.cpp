#include "QtHelpers.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace Valdoran::QtHelpers {
namespace {

QPixmap drawIcon(QString const& name, int size, QColor const& color) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  int const margin = size / 5;
  int const thickness = qMax(2, size / 8);
  QRectF horizontal(margin, (size - thickness) / 2.0, size - 2 * margin, thickness);
  painter.fillRect(horizontal, color);
  if (name == "IconAdd") {
    QRectF vertical((size - thickness) / 2.0, margin, thickness, size - 2 * margin);
    painter.fillRect(vertical, color);
  }
  return pixmap;
}

}  // namespace

QIcon generateMultiSizeIcon(QString const& name, QColor const* color, QColor const* disabledColor) {
  if (name != "IconAdd" && name != "IconRemove") return QIcon();
  QColor normal = color ? *color : QGuiApplication::palette().color(QPalette::WindowText);
  QColor disabled = disabledColor ? *disabledColor : QColor(Qt::gray);
  QIcon icon;
  for (int size : {16, 24, 32, 48}) {
    icon.addPixmap(drawIcon(name, size, normal), QIcon::Normal);
    icon.addPixmap(drawIcon(name, size, disabled), QIcon::Disabled);
  }
  return icon;
}

}  // namespace Valdoran::QtHelpers
