#include "Controller.h"

#include "ControllerDisplay.h"

namespace Valdoran {

Controller::~Controller() {
  // The display would otherwise keep a frame around a destroyed panel.
  if (m_display) m_display->removeController(this);
}

std::string Controller::title() const { return windowTitle().toStdString(); }

}  // namespace Valdoran
