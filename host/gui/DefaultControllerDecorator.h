#pragma once

#include "ControllerDecorator.h"

#include <string>

class QLabel;
class QToolButton;

namespace Valdoran {

/// The host's usual frame around a controller: a title bar over the
/// controller. The title is the controller's own (`Controller::title`, taken
/// when the frame is made) unless overridden. A collapsible frame offers a
/// button in its title bar that folds the controller away and back.
class DefaultControllerDecorator : public ControllerDecorator {
 public:
  explicit DefaultControllerDecorator(Controller* controller, QWidget* parent = nullptr);

  /// Shows `title` instead of the controller's own; empty goes back to it.
  void setTitleOverride(std::string const& title);
  std::string const& titleOverride() const { return m_titleOverride; }
  /// The title shown.
  std::string title() const;

  /// Whether the user may fold the controller away (on by default). Turning
  /// it off unfolds a folded controller and hides the button. Panels that
  /// another panel shows and owns pass false: they stay in view with it.
  void setCollapsible(bool collapsible);
  bool isCollapsible() const;
  /// Folds the controller away (only when collapsible) or back.
  void setCollapsed(bool collapsed);
  bool isCollapsed() const;

  QLabel* titleLabel() const { return m_titleLabel; }

 private:
  QLabel* m_titleLabel;
  QToolButton* m_foldButton;
  std::string m_controllerTitle;
  std::string m_titleOverride;
};

}  // namespace Valdoran
