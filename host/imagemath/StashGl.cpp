/*
 * Shader half of a stash node. Naming visits its operands first, then keys on this object's own
 * address, so each stash object gets its own name stashN; copies start unnamed. The owning stash
 * emits its function among the uniform definitions, after its operands' definitions, and its value
 * text only calls that function.
 */
#include "StashGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/StashBase.h"

namespace Valdoran::ImageMath::internal {
namespace {

StashBase const& node(StashGl const& gl) { return dynamic_cast<StashBase const&>(gl); }
StashBase& node(StashGl& gl) { return dynamic_cast<StashBase&>(gl); }

}  // namespace

std::string StashGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  // The expressions run inside the stash's own function, so the text is only a call.
  return m_name + "()";
}

void StashGl::tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  tagChildren(names, counters, prefix);
  std::type_index const type(typeid(StashGl));
  // Keyed on this object's address, so a stash reached twice in one pass declares its function
  // once and two stash objects never share one.
  m_ownsFunction =
      assignName(names, counters, {static_cast<GlExprInterface const*>(this), type}, type, prefix, "stash", m_name);
}

void StashGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                       std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
  if (!m_ownsFunction) return;
  auto const& n = node(*this);
  // The expensive value goes into the function-local "varval", then the cheap expression's value
  // is returned.
  out += "vec4 " + m_name + "() {\n  vec4 varval = valdoranVec4(" + n.expensiveExpression().evalString(false) +
         ");\n  return valdoranVec4(" + n.cheapExpression().evalString(false) + ");\n}\n";
}

void StashGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                        std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
}

int StashGl::setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const {
  return argumentsOfChildren(program, indices, prefix);
}

// Expensive before cheap is the order in which walks of the tree visit them.
std::vector<GlExprInterface*> StashGl::children() {
  auto& n = node(*this);
  return {&n.expensiveExpression(), &n.cheapExpression()};
}

std::vector<GlExprInterface const*> StashGl::children() const {
  auto const& n = node(*this);
  return {&n.expensiveExpression(), &n.cheapExpression()};
}

}  // namespace Valdoran::ImageMath::internal
