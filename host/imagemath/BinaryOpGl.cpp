#include "BinaryOpGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/BinaryOpBase.h"

namespace Valdoran::ImageMath::internal {
namespace {

BinaryOpBase const& node(BinaryOpGl const& gl) { return dynamic_cast<BinaryOpBase const&>(gl); }
BinaryOpBase& node(BinaryOpGl& gl) { return dynamic_cast<BinaryOpBase&>(gl); }

}  // namespace

std::string BinaryOpGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  auto const& n = node(*this);
  return n.op().evalString("valdoranVec4(" + n.lhs().evalString(false) + ")",
                           "valdoranVec4(" + n.rhs().evalString(false) + ")");
}

void BinaryOpGl::tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  tagChildren(names, counters, prefix);
}

void BinaryOpGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                          std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
}

void BinaryOpGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                           std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
}

int BinaryOpGl::setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const {
  return argumentsOfChildren(program, indices, prefix);
}

std::vector<GlExprInterface*> BinaryOpGl::children() {
  auto& n = node(*this);
  return {&n.lhs(), &n.rhs()};
}

std::vector<GlExprInterface const*> BinaryOpGl::children() const {
  auto const& n = node(*this);
  return {&n.lhs(), &n.rhs()};
}

}  // namespace Valdoran::ImageMath::internal
