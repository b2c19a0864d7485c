#pragma once

#include "LabeledParamControl.h"

#include "host/core/Properties.h"
#include "host/core/Signal.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QFormLayout;
class QLabel;

namespace Valdoran {

/// The host's property editor: one labelled row per parameter of a
/// properties record, with an editor chosen by its type and attributes (a
/// check box for yes/no values, a list for type 8 with "values" and "keys",
/// a path field with a file chooser for type 10 and its "filter", a text
/// field otherwise). Parameters with the attribute "hidden" "true" get no
/// row; "label" and "tooltip" title and explain a row. A custom control can
/// take the place of the editor of one parameter.
class PropertiesWidget : public QWidget {
 public:
  explicit PropertiesWidget(Properties const* properties = nullptr, QWidget* parent = nullptr);
  ~PropertiesWidget() override;

  /// Edits the parameter `key` with `control` from now on.
  void setParamControl(std::string const& key, std::unique_ptr<LabeledParamControl> control);

  /// Shows the parameters of `properties`; null does nothing.
  void configure(Properties const* properties);
  /// Writes every parameter shown or held, with its edited value.
  void configuration(Properties* properties) const;

  /// Emitted when the user has edited a value: a choice or check box
  /// changed, a text confirmed (return or focus lost), a file chosen. Showing
  /// values through `configure` emits nothing.
  Signal<> signalEdited;

 private:
  struct Row {
    std::string key;
    QLabel* label = nullptr;
    QWidget* editor = nullptr;
    bool custom = false;
    std::function<void(std::string const&)> show;
    std::function<std::string()> read;
  };

  std::vector<std::string> visibleKeys() const;
  void rebuildRows();
  void clearRows();
  Row makeRow(std::string const& key);
  void showValues();

  Properties m_properties;
  std::map<std::string, std::unique_ptr<LabeledParamControl>> m_customControls;
  std::vector<Row> m_rows;
  QFormLayout* m_layout;
};

}  // namespace Valdoran
