/*
 * Keeps a list of environment paths in m_environments and mirrors it into a combo box whose
 * current text is the parameter's value. Every change to the list goes through
 * updateComboBoxItems, which rebuilds the items. The Add and Remove buttons edit the list through
 * the replaceable file chooser and the current selection. The combo box and both buttons sit in
 * one row widget that has no parent and is tracked by a QPointer.
 */
#include "ActiveEnvironmentControl.h"

#include "host/gui/QtHelpers.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace Valdoran {
namespace {

// Conversions between Qt text and the UTF-8 std::string that the properties and the signal carry.
std::string utf8(QString const& text) { return text.toUtf8().toStdString(); }
QString qt(std::string const& text) { return QString::fromUtf8(text.c_str()); }

}  // namespace

ActiveEnvironmentControl::ActiveEnvironmentControl(std::string parameterName)
    : ParamControl(std::move(parameterName)),
      m_comboBox(new QComboBox()),
      m_addButton(new QToolButton()),
      m_removeButton(new QToolButton()),
      m_fileChooser([](QWidget* parent, QString const& title, QString const& dir, QString const& filter) {
        return QFileDialog::getOpenFileName(parent, title, dir, filter);
      }) {
  // Every change of the current text is forwarded, including the changes a rebuild causes:
  // clearing the box and adding the first item to an empty box each change the current text.
  QObject::connect(m_comboBox, &QComboBox::currentTextChanged, this,
                   [this](QString const& text) { activeEnvironmentChanged.emitSignal(utf8(text)); });
  m_addButton->setIcon(QtHelpers::generateMultiSizeIcon("IconAdd", nullptr, nullptr));
  QObject::connect(m_addButton, &QToolButton::clicked, this, [this] { addEnvironment(); });
  m_removeButton->setIcon(QtHelpers::generateMultiSizeIcon("IconRemove", nullptr, nullptr));
  QObject::connect(m_removeButton, &QToolButton::clicked, this, [this] { removeEnvironment(); });

  auto* layout = new QHBoxLayout();
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_comboBox);
  layout->addWidget(m_addButton);
  layout->addWidget(m_removeButton);
  // The layout reparents the three controls to this widget, so they go with it.
  m_widget = new QWidget();
  m_widget->setLayout(layout);
  updateComboBoxItems();
}

ActiveEnvironmentControl::~ActiveEnvironmentControl() = default;

QWidget* ActiveEnvironmentControl::widget() const { return m_widget.data(); }

void ActiveEnvironmentControl::updateValue(std::string const& value,
                                           std::vector<PropertiesDetail::Attribute> const& /*attributes*/) {
  setActiveEnvironment(value);
}

void ActiveEnvironmentControl::retrieveValue(Properties* properties) const {
  if (properties) properties->setParam(parameterName(), activeEnvironment());
}

void ActiveEnvironmentControl::configure(Properties const* properties) {
  m_environments.clear();
  if (properties) properties->param("environments", m_environments);
  updateComboBoxItems();
}

void ActiveEnvironmentControl::configuration(Properties* properties) const {
  if (!properties) return;
  properties->setParam("environments", m_environments);
  properties->setParamType("environments", 1);
}

void ActiveEnvironmentControl::updateComboBoxItems() {
  // Rebuilding drops the previous selection. The first environment, if there is one, becomes
  // current, and activeEnvironmentChanged fires for each interim text.
  m_comboBox->clear();
  for (auto const& environment : m_environments) m_comboBox->addItem(qt(environment));
  m_removeButton->setEnabled(!m_environments.empty());
}

void ActiveEnvironmentControl::setEnvironments(std::vector<std::string> list) {
  m_environments = std::move(list);
  updateComboBoxItems();
}

void ActiveEnvironmentControl::setActiveEnvironment(std::string const& environment) {
  // On this box, which is not editable, the call selects the first item with exactly this text; a
  // text that is not in the list leaves the selection unchanged.
  m_comboBox->setCurrentText(qt(environment));
}

std::string ActiveEnvironmentControl::activeEnvironment() const { return utf8(m_comboBox->currentText()); }

void ActiveEnvironmentControl::addEnvironment() {
  QString chosen = m_fileChooser(m_widget.data(),
                                 QCoreApplication::translate("ActiveEnvironmentControl", "Select Python Interpreter"),
                                 QString(), "Python Interpreter (python*);;Shared libraries (*.so*);;All Files (*)");
  // A cancelled dialog returns empty text and leaves the list alone. The same path chosen twice is
  // stored twice.
  if (chosen.isEmpty()) return;
  m_environments.push_back(utf8(chosen));
  updateComboBoxItems();
  // The rebuild selected the first entry, so the new entry is selected explicitly.
  m_comboBox->setCurrentText(qt(m_environments.back()));
}

void ActiveEnvironmentControl::removeEnvironment() {
  // Only the first entry equal to the current text is erased. With an empty list nothing matches.
  // After the rebuild the first remaining entry becomes current.
  std::string current = activeEnvironment();
  auto it = std::find(m_environments.begin(), m_environments.end(), current);
  if (it != m_environments.end()) m_environments.erase(it);
  updateComboBoxItems();
}

}  // namespace Valdoran
