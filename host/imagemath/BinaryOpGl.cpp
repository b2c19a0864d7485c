/*
 * Emits the shader text of a binary node, reaching the node's operands and operation through a
 * dynamic_cast to BinaryOpBase. Every other hook is forwarded to the two operands through the
 * shared child helpers, which take children() in left-then-right order.
 */
#include "BinaryOpGl.h"

#include "ShaderNaming.h"

#include "imagemath/ImgOps/max.h"
#include "imagemath/ImgOps/min.h"
#include "imagemath/nodes/BinaryOpBase.h"

namespace Valdoran::ImageMath::internal {
namespace {

// A reference dynamic_cast throws std::bad_cast when the object is not also a BinaryOpBase.
BinaryOpBase const& node(BinaryOpGl const& gl) { return dynamic_cast<BinaryOpBase const&>(gl); }
BinaryOpBase& node(BinaryOpGl& gl) { return dynamic_cast<BinaryOpBase&>(gl); }

}  // namespace

std::string BinaryOpGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  auto const& n = node(*this);
  // Operands are evaluated with tag false, since naming runs once over the whole tree from the
  // top.
  std::string const lhs = "valdoranVec4(" + n.lhs().evalString(false) + ")";
  std::string const rhs = "valdoranVec4(" + n.rhs().evalString(false) + ")";
  // GLSL leaves min and max of a NaN open; these keep a NaN on the left and
  // ignore one on the right, as the CPU does.
  if (dynamic_cast<ImgOps::max const*>(&n.op())) return "valdoranMax(" + lhs + ", " + rhs + ")";
  if (dynamic_cast<ImgOps::min const*>(&n.op())) return "valdoranMin(" + lhs + ", " + rhs + ")";
  // Every other operation formats its own text from the two widened operands.
  return n.op().evalString(lhs, rhs);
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
