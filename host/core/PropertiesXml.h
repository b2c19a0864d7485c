#pragma once

#include <memory>
#include <string>

namespace Valdoran {

class Properties;

/// The XML form of a properties tree:
///   <properties name="..."><param name="k" default="..." type="8" attr.values="a|b">text</param>
///   <properties name="child">...</properties></properties>
/// Attribute keys carry an "attr." prefix so that they never clash with the
/// element's own attributes.
class PropertiesXml {
 public:
  static std::string write(Properties const& properties);
  static std::unique_ptr<Properties> read(std::string const& text);
};

}  // namespace Valdoran
