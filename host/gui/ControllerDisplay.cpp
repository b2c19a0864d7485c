/*
 * Keeps a vertical list of controllers, each in a frame that addController creates and
 * removeController releases and deletes. A controller's links to its display and frame are set and
 * cleared together with its list entry, so it is listed in at most one display.
 */
#include "ControllerDisplay.h"

#include "Controller.h"
#include "DefaultControllerDecorator.h"

#include <QVBoxLayout>

#include <algorithm>

namespace Valdoran {

ControllerDisplay::ControllerDisplay(QWidget* parent) : QWidget(parent), m_list(new QVBoxLayout(this)) {
  m_list->addStretch(1);  // keeps the panels at the top
}

ControllerDisplay::~ControllerDisplay() {
  // Before the frames go with this widget: they would take the controllers
  // with them, which their owners still hold.
  while (!m_controllers.empty()) removeController(m_controllers.back());
}

bool ControllerDisplay::contains(Controller const* controller) const {
  return std::find(m_controllers.begin(), m_controllers.end(), controller) != m_controllers.end();
}

void ControllerDisplay::addController(Controller* controller) {
  if (!controller || contains(controller)) return;
  if (ControllerDisplay* other = controller->m_display) other->removeController(controller);
  auto* frame = new DefaultControllerDecorator(controller, this);
  // count() - 1 puts the new frame before the trailing stretch, so panels stay in added order
  // above it.
  m_list->insertWidget(m_list->count() - 1, frame);
  frame->show();
  controller->m_display = this;
  controller->m_decorator = frame;
  m_controllers.push_back(controller);
}

void ControllerDisplay::removeController(Controller* controller) {
  auto const found = std::find(m_controllers.begin(), m_controllers.end(), controller);
  if (found == m_controllers.end()) return;
  m_controllers.erase(found);
  ControllerDecorator* const frame = controller->m_decorator;
  controller->m_display = nullptr;
  controller->m_decorator = nullptr;
  if (!frame) return;
  m_list->removeWidget(frame);
  // Release comes before delete so the frame no longer parents the controller when the frame is
  // destroyed.
  frame->release();
  delete frame;
}

}  // namespace Valdoran
