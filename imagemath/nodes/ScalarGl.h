#pragma once

#include "host/gl/Program.h"
#include "host/imagemath/GlExprInterface.h"
#include "host/imagemath/ShaderNaming.h"

#include <string>
#include <type_traits>
#include <typeinfo>

namespace Valdoran::ImageMath {
template <typename T>
class Scalar;
}

namespace Valdoran::ImageMath::internal {

/// The value type of a scalar leaf type, known before the leaf is complete.
template <typename Leaf>
struct ScalarValue;
template <typename T>
struct ScalarValue<Scalar<T>> {
  using type = T;
};

/// Shader half of the constant leaf `Self` (a `Scalar<T>`): every scalar
/// object becomes one uniform, named prefix + "scalar" + the type's letter
/// ("i", "f", "d") + a number counted per scalar type. A double is declared
/// as a float uniform.
template <typename Self>
class ScalarGl : public GlExprInterface {
 public:
  /// Its name as the last naming pass left it; with `tag` a fresh pass over
  /// this scalar alone runs first.
  std::string evalString(bool tag) const override {
    if (tag) tagAndAssignNamesHelper(*this, "");
    return m_name;
  }

  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override {
    m_prefix = prefix;
    m_ownsUniform = assignName(names, counters, {&self().value(), std::nullopt}, typeid(Self), prefix,
                               "scalar" + typePart(), m_name);
  }

  void getUniformDefinitionList(std::string& out, std::vector<int> const&, std::string const&) const override {
    if (m_ownsUniform) out.append("uniform ").append(glslType()).append(" ").append(m_name).append(";\n");
  }

  void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}

  /// Binds the value when this scalar owns its uniform; 1 when bound.
  int setArguments(GL::Program& program, std::vector<int> const&, std::string const& prefix) const override {
    if (!m_ownsUniform) return 0;
    program.setArgument<Value>(argumentName(m_name, m_prefix, prefix), self().value());
    return 1;
  }

  std::vector<GlExprInterface*> children() override { return {}; }
  std::vector<GlExprInterface const*> children() const override { return {}; }

  std::string const& name() const { return m_name; }
  std::string const& prefix() const { return m_prefix; }
  bool ownsUniform() const { return m_ownsUniform; }

 protected:
  ScalarGl() = default;
  ScalarGl(ScalarGl const&) = default;
  ScalarGl& operator=(ScalarGl const&) = default;

 private:
  using Value = typename ScalarValue<Self>::type;

  Self const& self() const { return static_cast<Self const&>(*this); }

  /// The platform's type name of the value type without whitespace.
  static std::string typePart() {
    std::string part;
    for (char const* c = typeid(Value).name(); *c; ++c)
      if (*c != ' ' && *c != '\t' && *c != '\n' && *c != '\v' && *c != '\f' && *c != '\r') part += *c;
    return part;
  }

  static char const* glslType() { return std::is_integral_v<Value> ? "int" : "float"; }

  mutable std::string m_name = "uninitialized";
  mutable std::string m_prefix;
  mutable bool m_ownsUniform = false;
};

}  // namespace Valdoran::ImageMath::internal
