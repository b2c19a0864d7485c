#pragma once

#include "host/core/Properties.h"

#include <QObject>

#include <string>
#include <vector>

class QWidget;

namespace Valdoran {

namespace PropertiesDetail {
/// One attribute of a property ("label", "values", "filter", ...).
struct Attribute {
  std::string name;
  std::string value;
};
}  // namespace PropertiesDetail

/// Edits one parameter of a properties record inside the property editor.
class ParamControl : public QObject {
 public:
  explicit ParamControl(std::string parameterName) : m_parameterName(std::move(parameterName)) {}

  std::string const& parameterName() const { return m_parameterName; }

  /// Shows `value` (the parameter's text) with the parameter's attributes.
  virtual void updateValue(std::string const& value, std::vector<PropertiesDetail::Attribute> const& attributes) = 0;
  /// Writes the edited value into `properties` under the parameter's name.
  virtual void retrieveValue(Properties* properties) const = 0;
  /// The widget that edits the value; null when it is gone.
  virtual QWidget* widget() const = 0;

 private:
  std::string m_parameterName;
};

}  // namespace Valdoran
