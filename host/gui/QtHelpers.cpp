/*
 * Draws the host's plus and minus icons at several sizes and offers small Qt helpers. These
 * include value setters that block change signals, so that a refresh from the model never looks
 * like a user edit, and a group box that folds its content away through its title check box.
 */
#include "QtHelpers.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSignalBlocker>
#include <QSpinBox>

#include <vector>

namespace Valdoran::QtHelpers {
namespace {

// Both icons share the horizontal bar. Size 16 gives margin 3 and thickness 2 (thickness is never
// below 2), so the bar is 10 by 2 and centred at y 7. "IconAdd" adds a vertical bar of the same
// measures across it.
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
  // Each size gets a normal and a disabled pixmap, so Qt can pick the nearest size for either
  // state.
  for (int size : {16, 24, 32, 48}) {
    icon.addPixmap(drawIcon(name, size, normal), QIcon::Normal);
    icon.addPixmap(drawIcon(name, size, disabled), QIcon::Disabled);
  }
  return icon;
}

void setSilent(QDoubleSpinBox* spinBox, double value) {
  QSignalBlocker const blocker(spinBox);
  spinBox->setValue(value);
}

void setSilent(QSpinBox* spinBox, int value) {
  QSignalBlocker const blocker(spinBox);
  spinBox->setValue(value);
}

void setSilent(QComboBox* comboBox, int index) {
  QSignalBlocker const blocker(comboBox);
  comboBox->setCurrentIndex(index);
}

void setSilent(QAbstractButton* button, bool checked) {
  // Checking one button of an exclusive group unchecks another, whose own
  // signals (and the group's) would fire without these blockers.
  std::vector<QSignalBlocker> blockers;
  blockers.emplace_back(button);
  if (QButtonGroup* group = button->group()) {
    blockers.emplace_back(group);
    for (QAbstractButton* member : group->buttons())
      if (member != button) blockers.emplace_back(member);  // one blocker per object: each restores its own state
  }
  button->setChecked(checked);
}

void makeExpandable(QGroupBox* groupBox) {
  groupBox->setCheckable(true);
  groupBox->setChecked(true);
  // The lambda's context is the group box, so the connection ends with it. Only direct child
  // widgets are shown or hidden, and their own children follow through them.
  QObject::connect(groupBox, &QGroupBox::toggled, groupBox, [groupBox](bool expanded) {
    for (QWidget* child : groupBox->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      child->setVisible(expanded);
  });
}

}  // namespace Valdoran::QtHelpers
