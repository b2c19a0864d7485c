/*
 * Puts a title bar, made of a fold button and a bold label, above the controller in the base
 * frame's layout. The fold button's checked state is the only record of folding: checked means
 * expanded, setCollapsed and isCollapsed just write and read it, and the toggled handler turns the
 * arrow and shows or hides the controller.
 */
#include "DefaultControllerDecorator.h"

#include "Controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace Valdoran {

DefaultControllerDecorator::DefaultControllerDecorator(Controller* controller, QWidget* parent)
    : ControllerDecorator(controller, parent),
      m_titleLabel(new QLabel(this)),
      m_foldButton(new QToolButton(this)),
      m_controllerTitle(controller ? controller->title() : std::string()) {
  m_titleLabel->setObjectName(QStringLiteral("decoratorTitle"));
  QFont bold = m_titleLabel->font();
  bold.setBold(true);
  m_titleLabel->setFont(bold);
  m_titleLabel->setText(QString::fromStdString(m_controllerTitle));

  m_foldButton->setObjectName(QStringLiteral("decoratorFoldButton"));
  m_foldButton->setCheckable(true);
  m_foldButton->setChecked(true);
  m_foldButton->setArrowType(Qt::DownArrow);
  m_foldButton->setAutoRaise(true);
  connect(m_foldButton, &QToolButton::toggled, this, [this](bool expanded) {
    m_foldButton->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    if (Controller* shown = this->controller()) shown->setVisible(expanded);
  });

  auto* bar = new QHBoxLayout;
  bar->addWidget(m_foldButton);
  bar->addWidget(m_titleLabel, 1);
  // Index 0 puts the bar above the controller that the base constructor already added.
  frameLayout()->insertLayout(0, bar);
}

void DefaultControllerDecorator::setTitleOverride(std::string const& title) {
  m_titleOverride = title;
  m_titleLabel->setText(QString::fromStdString(this->title()));
}

std::string DefaultControllerDecorator::title() const {
  return m_titleOverride.empty() ? m_controllerTitle : m_titleOverride;
}

void DefaultControllerDecorator::setCollapsible(bool collapsible) {
  // Unfolds first, so a folded controller cannot stay hidden once the button that unfolds it is
  // gone.
  if (!collapsible) setCollapsed(false);
  m_foldButton->setVisible(collapsible);
}

// isHidden rather than isVisible, so the answer does not depend on whether the frame itself is on
// screen.
bool DefaultControllerDecorator::isCollapsible() const { return !m_foldButton->isHidden(); }

void DefaultControllerDecorator::setCollapsed(bool collapsed) {
  if (collapsed && !isCollapsible()) return;
  m_foldButton->setChecked(!collapsed);
}

bool DefaultControllerDecorator::isCollapsed() const { return !m_foldButton->isChecked(); }

}  // namespace Valdoran
