#pragma once

#include <QWidget>

#include <string>

namespace Valdoran {

class ControllerDecorator;
class ControllerDisplay;

/// A panel of the host's user interface. The host shows its panels in a
/// controller display, each one inside a decorator (the frame with its
/// title). While shown, a panel knows both, so that it can show panels of its
/// own in the same display and retitle their frames.
///
/// GUI thread only.
class Controller : public QWidget {
 public:
  explicit Controller(QWidget* parent = nullptr) : QWidget(parent) {}
  /// Leaves the display that shows it, if any.
  ~Controller() override;

  /// The host's initialisation hook, called once after construction.
  virtual void init() {}

  /// The title its frame shows unless the frame overrides it: the window title.
  virtual std::string title() const;

  /// The frame the panel is shown in; null while it is not shown.
  ControllerDecorator* getDecorator() const { return m_decorator; }
  /// The display showing the panel; null while it is not shown.
  ControllerDisplay* controllerDisplay() const { return m_display; }

 private:
  friend class ControllerDisplay;
  ControllerDisplay* m_display = nullptr;
  ControllerDecorator* m_decorator = nullptr;
};

}  // namespace Valdoran
