/*
 * Shader half of the select node. It declares nothing of its own: naming, definitions and bindings
 * only walk the SelectBase's operands, so every uniform and helper in the text belongs to the lhs,
 * rhs or condition.
 */
#include "SelectGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/SelectBase.h"

namespace Valdoran::ImageMath::internal {
namespace {

// A reference dynamic_cast throws std::bad_cast unless the object is also a SelectBase.
SelectBase const& node(SelectGl const& gl) { return dynamic_cast<SelectBase const&>(gl); }
SelectBase& node(SelectGl& gl) { return dynamic_cast<SelectBase&>(gl); }

}  // namespace

std::string SelectGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  auto const& n = node(*this);
  // GLSL mix with a bool vector takes the second argument where true, so each channel takes lhs
  // where the condition is non-zero and rhs elsewhere; e.g. condition (0, 2, 0, 0) gives (rhs.x,
  // lhs.y, rhs.z, rhs.w).
  return "mix(valdoranVec4(" + n.rhs().evalString(false) + "), valdoranVec4(" + n.lhs().evalString(false) +
         "), notEqual(valdoranVec4(" + n.condition().evalString(false) + "), vec4(0.0)))";
}

void SelectGl::tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  tagChildren(names, counters, prefix);
}

void SelectGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                        std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
}

void SelectGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                         std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
}

int SelectGl::setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const {
  return argumentsOfChildren(program, indices, prefix);
}

std::vector<GlExprInterface*> SelectGl::children() {
  auto& n = node(*this);
  // Wherever children() is walked, as in the depth-first naming pass, the operands are visited in
  // this order.
  return {&n.lhs(), &n.rhs(), &n.condition()};
}

std::vector<GlExprInterface const*> SelectGl::children() const {
  auto const& n = node(*this);
  return {&n.lhs(), &n.rhs(), &n.condition()};
}

}  // namespace Valdoran::ImageMath::internal
