/*
 * Frames one controller: the constructor adds it to the layout and shows it, and release, also run
 * by the destructor, takes it out without deleting it.
 */
#include "ControllerDecorator.h"

#include "Controller.h"

#include <QVBoxLayout>

namespace Valdoran {

ControllerDecorator::ControllerDecorator(Controller* controller, QWidget* parent)
    : QFrame(parent), m_controller(controller), m_layout(new QVBoxLayout(this)) {
  setFrameShape(QFrame::StyledPanel);
  m_layout->setContentsMargins(2, 2, 2, 2);
  if (controller) {
    m_layout->addWidget(controller);
    controller->show();
  }
}

ControllerDecorator::~ControllerDecorator() { release(); }

void ControllerDecorator::release() {
  // Clearing the member first makes a second release do nothing.
  Controller* const controller = m_controller;
  m_controller = nullptr;
  if (!controller) return;
  m_layout->removeWidget(controller);
  controller->hide();
  controller->setParent(nullptr);
}

}  // namespace Valdoran
