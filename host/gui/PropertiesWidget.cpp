/*
 * Shows a properties record as a form with one row per parameter not marked hidden, and reads
 * edited values back. Each row holds a label, an editor, a show function that puts a value's text
 * into the editor and, for built-in editors, a read function that returns it. A custom control
 * registered under a key replaces the built-in editor for that key. Every built-in editor reports
 * user edits through signalEdited.
 */
#include "PropertiesWidget.h"

#include "host/core/String.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace Valdoran {
namespace {

// A parameter of one of these types gets a combo box or a path editor; other types get a check box
// or a text line.
constexpr int kChoiceType = 8;
constexpr int kFilePathType = 10;

QString qt(std::string const& text) { return QString::fromUtf8(text.c_str()); }
std::string utf8(QString const& text) { return text.toUtf8().toStdString(); }

std::vector<std::string> listAttribute(Properties const& p, std::string const& key, char const* name) {
  return String::split(p.paramAttribute(key, name).value_or(""), ",", String::Trim);
}

}  // namespace

PropertiesWidget::PropertiesWidget(Properties const* properties, QWidget* parent)
    : QWidget(parent), m_layout(new QFormLayout(this)) {
  configure(properties);
}

PropertiesWidget::~PropertiesWidget() {
  // Custom controls' widgets belong to this widget as Qt children; they go
  // with it, before the controls themselves.
  clearRows();
}

void PropertiesWidget::setParamControl(std::string const& key, std::unique_ptr<LabeledParamControl> control) {
  m_customControls[key] = std::move(control);
  rebuildRows();
  showValues();
}

std::vector<std::string> PropertiesWidget::visibleKeys() const {
  std::vector<std::string> keys;
  for (auto const& key : m_properties.paramNames())
    if (m_properties.paramAttribute(key, "hidden").value_or("") != "true") keys.push_back(key);
  return keys;
}

void PropertiesWidget::configure(Properties const* properties) {
  if (!properties) return;
  m_properties = *properties;
  std::vector<std::string> shown;
  for (auto const& row : m_rows) shown.push_back(row.key);
  // Rebuilding only when the visible keys differ keeps the existing editors when only values
  // change.
  if (shown != visibleKeys()) rebuildRows();
  showValues();
}

void PropertiesWidget::configuration(Properties* properties) const {
  if (!properties) return;
  // Starts from the whole stored record, so hidden parameters and attributes carry through before
  // each shown row overwrites its own value.
  properties->copyFrom(m_properties);
  for (auto const& row : m_rows) {
    if (row.custom) m_customControls.at(row.key)->control()->retrieveValue(properties);
    else properties->setParam(row.key, row.read());
  }
}

void PropertiesWidget::clearRows() {
  for (auto& row : m_rows) {
    delete row.label;
    if (row.custom) {
      // The custom widget stays alive for the next rows; only the layout lets go.
      m_layout->removeWidget(row.editor);
      row.editor->hide();
    } else {
      delete row.editor;
    }
  }
  m_rows.clear();
  while (m_layout->count() > 0) delete m_layout->takeAt(0);
}

void PropertiesWidget::rebuildRows() {
  clearRows();
  for (auto const& key : visibleKeys()) {
    Row row = makeRow(key);
    // A custom control whose widget is gone gets no row; makeRow has already deleted its label.
    if (!row.editor) continue;
    m_layout->addRow(row.label, row.editor);
    row.editor->show();
    m_rows.push_back(std::move(row));
  }
}

PropertiesWidget::Row PropertiesWidget::makeRow(std::string const& key) {
  Row row;
  row.key = key;
  std::string toolTip = m_properties.paramAttribute(key, "tooltip").value_or("");
  auto custom = m_customControls.find(key);
  if (custom != m_customControls.end()) {
    auto* control = custom->second->control();
    row.custom = true;
    row.editor = control ? control->widget() : nullptr;
    row.label = new QLabel(qt(custom->second->label()), this);
    if (!custom->second->toolTip().empty()) toolTip = custom->second->toolTip();
    // A custom row gets no read function: configuration calls the control's retrieveValue instead.
    row.show = [this, control, key](std::string const& value) {
      std::vector<PropertiesDetail::Attribute> attributes;
      for (auto const& [name, text] : m_properties.paramAttributes(key)) attributes.push_back({name, text});
      control->updateValue(value, attributes);
    };
  } else {
    row.label = new QLabel(qt(m_properties.paramAttribute(key, "label").value_or(key)), this);
    int type = m_properties.paramType(key);
    std::string text = m_properties.paramText(key).value_or("");
    // Text "1" with default "0" gives a check box; text "1" with default "5" stays a text line,
    // and a missing default counts as "0".
    bool isBool = type == 0 && (text == "0" || text == "1") &&
                  (m_properties.paramDefaultText(key).value_or("0") == "0" ||
                   m_properties.paramDefaultText(key).value_or("0") == "1");
    if (type == kChoiceType) {
      auto* box = new QComboBox(this);
      auto values = listAttribute(m_properties, key, "values");
      auto keys = listAttribute(m_properties, key, "keys");
      for (std::size_t i = 0; i < values.size(); ++i)
        box->addItem(qt(values[i]), qt(i < keys.size() ? keys[i] : values[i]));
      // activated comes only from the user, so show setting the index emits nothing.
      connect(box, QOverload<int>::of(&QComboBox::activated), this, [this] { signalEdited.emitSignal(); });
      row.editor = box;
      // Looks the value up among item data, not item text; a value not found gives index -1, which
      // clears the selection.
      row.show = [box](std::string const& value) { box->setCurrentIndex(box->findData(qt(value))); };
      row.read = [box] { return utf8(box->currentData().toString()); };
    } else if (type == kFilePathType) {
      auto* container = new QWidget(this);
      auto* line = new QLineEdit(container);
      auto* browse = new QToolButton(container);
      browse->setText("...");
      auto* layout = new QHBoxLayout(container);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->addWidget(line);
      layout->addWidget(browse);
      QString filter = qt(m_properties.paramAttribute(key, "filter").value_or(""));
      // A cancelled dialog returns an empty path, which changes nothing and emits nothing.
      connect(browse, &QToolButton::clicked, line, [this, line, filter, container] {
        QString chosen = QFileDialog::getOpenFileName(container, QString(), line->text(), filter);
        if (chosen.isEmpty()) return;
        line->setText(chosen);
        signalEdited.emitSignal();
      });
      connect(line, &QLineEdit::editingFinished, this, [this] { signalEdited.emitSignal(); });
      row.editor = container;
      row.show = [line](std::string const& value) { line->setText(qt(value)); };
      row.read = [line] { return utf8(line->text()); };
    } else if (isBool) {
      auto* box = new QCheckBox(this);
      // clicked, unlike toggled, comes only from the user, so show checking the box emits nothing.
      connect(box, &QCheckBox::clicked, this, [this] { signalEdited.emitSignal(); });
      row.editor = box;
      row.show = [box](std::string const& value) { box->setChecked(value == "1"); };
      row.read = [box] { return std::string(box->isChecked() ? "1" : "0"); };
    } else {
      auto* line = new QLineEdit(this);
      connect(line, &QLineEdit::editingFinished, this, [this] { signalEdited.emitSignal(); });
      row.editor = line;
      row.show = [line](std::string const& value) { line->setText(qt(value)); };
      row.read = [line] { return utf8(line->text()); };
    }
  }
  if (row.editor && !toolTip.empty()) {
    row.editor->setToolTip(qt(toolTip));
    row.label->setToolTip(qt(toolTip));
  }
  // A row without an editor keeps no label, and rebuildRows skips it.
  if (!row.editor) {
    delete row.label;
    row.label = nullptr;
  }
  return row;
}

void PropertiesWidget::showValues() {
  for (auto const& row : m_rows) row.show(m_properties.paramText(row.key).value_or(""));
}

}  // namespace Valdoran
