#pragma once

#include <string>

namespace Valdoran::GL {

class Program;

/// A piece of GLSL that programs take in by name, together with the uniforms
/// it needs. A program's source names it with a line `#include "name"`;
/// `Program::addAbstractIncludeDefinition` provides the text for that name,
/// and `setArguments` sets the include's uniforms on the program.
///
/// An include's identifiers (functions and uniforms) start with its name and
/// an underscore ("transform_toFrame", "mask_value"), so that several
/// includes can live in one program.
class AbstractInclude {
 public:
  explicit AbstractInclude(std::string name) : m_name(std::move(name)) {}
  virtual ~AbstractInclude() = default;

  /// The name under which sources include it.
  std::string const& name() const { return m_name; }
  /// The GLSL text that replaces `#include "name"`.
  virtual std::string glslText() const = 0;
  /// Sets the include's uniforms on `program` (enabled or not); `name` is the
  /// name the program knows it by, normally `name()`.
  virtual void setArguments(Program& program, std::string const& name) const = 0;

 private:
  std::string m_name;
};

}  // namespace Valdoran::GL
