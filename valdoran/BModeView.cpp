/*
 * Shows one frame, scaled to fit the widget with its aspect kept and centred over black. setImage
 * stores the frame and asks for a repaint; paintEvent draws it into the rectangle that imageRect
 * computes.
 */
#include "BModeView.h"

#include <QPainter>

namespace Valdoran {

BModeView::BModeView(QWidget* parent) : QWidget(parent) {
  setObjectName("bModeView");
  setMinimumSize(240, 240);
  // Every pixel is painted each time: nothing behind it needs drawing first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void BModeView::setImage(QImage image) {
  m_image = std::move(image);
  update();
}

QRect BModeView::imageRect() const {
  if (m_image.isNull()) return {};
  QSize const fitted = m_image.size().scaled(size(), Qt::KeepAspectRatio);
  // For example, a 100x50 frame in a 300x300 widget scales to 300x150 and sits at (0, 75).
  return {QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted};
}

void BModeView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (m_image.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(imageRect(), m_image);
}

}  // namespace Valdoran
