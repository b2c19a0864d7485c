#pragma once

#include <QFrame>
#include <QPointer>

class QVBoxLayout;

namespace Valdoran {

class Controller;

/// The frame in which a controller display shows one controller. The
/// controller is a child of the frame while it is shown and is handed back
/// (hidden, without parent) by `release`; the frame never deletes it.
class ControllerDecorator : public QFrame {
 public:
  explicit ControllerDecorator(Controller* controller, QWidget* parent = nullptr);
  /// Releases the controller if it still holds it.
  ~ControllerDecorator() override;

  /// The framed controller; null once released (or destroyed).
  Controller* controller() const { return m_controller; }

  /// Takes the controller out of the frame: hidden and without parent.
  void release();

 protected:
  /// The frame's layout; the controller is its last item.
  QVBoxLayout* frameLayout() const { return m_layout; }

 private:
  QPointer<Controller> m_controller;
  QVBoxLayout* m_layout;
};

}  // namespace Valdoran
