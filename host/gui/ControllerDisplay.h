#pragma once

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace Valdoran {

class Controller;

/// The host's list of controller panels: each shown controller sits in its
/// own `DefaultControllerDecorator`, one below the other in the order they
/// were added.
///
/// The display never owns a controller: removing one (or destroying the
/// display) hands it back hidden and without parent, to be deleted by its
/// owner. A controller destroyed while shown leaves the display by itself.
///
/// GUI thread only.
class ControllerDisplay : public QWidget {
 public:
  explicit ControllerDisplay(QWidget* parent = nullptr);
  /// Hands back every controller still shown.
  ~ControllerDisplay() override;

  /// Shows `controller` at the end of the list, in a new frame. Null, or a
  /// controller already shown here, does nothing; one shown in another
  /// display moves here.
  void addController(Controller* controller);
  /// Takes `controller` out of the list and deletes its frame; the
  /// controller is hidden and without parent afterwards. A controller not
  /// shown here is left alone.
  void removeController(Controller* controller);

  /// The shown controllers, in list order.
  std::vector<Controller*> const& controllers() const { return m_controllers; }
  bool contains(Controller const* controller) const;

 private:
  QVBoxLayout* m_list;
  std::vector<Controller*> m_controllers;
};

}  // namespace Valdoran
