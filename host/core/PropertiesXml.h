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
  /// Deepest nesting of blocks that `read` accepts (the root is level 1).
  /// Stored forms nest a handful of levels; the bound keeps every later walk
  /// of a tree that was read (copy, comparison, destruction) off the end of
  /// the stack.
  static constexpr int MaxDepth = 256;

  static std::string write(Properties const& properties);
  /// The tree of a properties document; null when the text is not one, is
  /// not well-formed, or nests deeper than MaxDepth. Then `error`, when
  /// given, says why.
  static std::unique_ptr<Properties> read(std::string const& text, std::string* error = nullptr);
};

}  // namespace Valdoran
