#pragma once

#include "host/core/Configurable.h"
#include "host/core/Signal.h"
#include "host/gui/ParamControl.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QToolButton;
class QWidget;

namespace Valdoran {

/// Chooses the active Python environment among the known ones: a combo box
/// of the environments with buttons that add one (through a file chooser)
/// and remove the selected one. It edits the parameter it was created for
/// and, through `configure`/`configuration`, the list "environments".
class ActiveEnvironmentControl : public ParamControl, public Configurable {
 public:
  /// Asks the user for a file: parent, title, start folder, filter; an empty
  /// text when the user cancelled.
  using FileChooser = std::function<QString(QWidget*, QString const&, QString const&, QString const&)>;

  explicit ActiveEnvironmentControl(std::string parameterName);
  ~ActiveEnvironmentControl() override;

  void updateValue(std::string const& value, std::vector<PropertiesDetail::Attribute> const& attributes) override;
  void retrieveValue(Properties* properties) const override;
  /// The row of combo box and buttons while it exists; the control never deletes it.
  QWidget* widget() const override;

  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

  void setEnvironments(std::vector<std::string> list);
  std::vector<std::string> const& environments() const { return m_environments; }
  void setActiveEnvironment(std::string const& environment);
  std::string activeEnvironment() const;

  /// Replaces the file dialog that "Add" opens.
  void setFileChooser(FileChooser chooser) { m_fileChooser = std::move(chooser); }

  /// Emitted with the combo box's text whenever that text changes.
  Signal<std::string> activeEnvironmentChanged;

 private:
  void updateComboBoxItems();
  void addEnvironment();
  void removeEnvironment();

  std::vector<std::string> m_environments;
  QPointer<QWidget> m_widget;
  QComboBox* m_comboBox;
  QToolButton* m_addButton;
  QToolButton* m_removeButton;
  FileChooser m_fileChooser;
};

}  // namespace Valdoran
