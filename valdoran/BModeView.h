#pragma once

#include <QImage>
#include <QWidget>

namespace Valdoran {

/// Shows the latest B-mode frame as large as the widget allows, keeping the
/// frame's aspect, centred on black.
///
/// GUI thread only.
class BModeView : public QWidget {
 public:
  explicit BModeView(QWidget* parent = nullptr);

  /// Shows `image` from now on (a null image clears the view).
  void setImage(QImage image);
  QImage const& image() const { return m_image; }

  /// Where the frame is drawn, in widget coordinates; empty without a frame.
  QRect imageRect() const;

  QSize sizeHint() const override { return {560, 560}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage m_image;
};

}  // namespace Valdoran
