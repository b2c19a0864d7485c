/*
 * Default behaviour shared by shader node halves. Each helper visits children() in order and
 * applies the same operation to every child, so inner nodes without uniforms can forward every
 * pass. exprInterface cross-casts to the CPU face of the same object.
 */
#include "GlExprInterface.h"

#include "imagemath/ExprInterface.h"

namespace Valdoran::ImageMath::internal {

GlExprInterface::~GlExprInterface() = default;

bool GlExprInterface::setMagFilter(MagFilter filter) {
  bool changed = false;
  // The child's call comes before `|| changed`, so every child still gets the filter after one has
  // reported a change. In the reverse order, short-circuiting would skip the remaining children.
  for (auto* child : children()) changed = child->setMagFilter(filter) || changed;
  return changed;
}

bool GlExprInterface::setWrap(Wrap wrap) {
  bool changed = false;
  for (auto* child : children()) changed = child->setWrap(wrap) || changed;
  return changed;
}

void GlExprInterface::tagChildren(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  for (auto const* child : children()) child->tagAndAssignNames(names, counters, prefix);
}

void GlExprInterface::uniformDefinitionsOfChildren(std::string& out, std::vector<int> const& indices,
                                                   std::string const& prefix) const {
  for (auto const* child : children()) child->getUniformDefinitionList(out, indices, prefix);
}

void GlExprInterface::variableDefinitionsOfChildren(std::string& out, std::vector<int> const& indices,
                                                    std::string const& prefix) const {
  for (auto const* child : children()) child->getVariableDefinitionList(out, indices, prefix);
}

int GlExprInterface::argumentsOfChildren(GL::Program& program, std::vector<int> const& indices,
                                         std::string const& prefix) const {
  int bound = 0;
  // The subtree's count is the sum of what each child bound.
  for (auto const* child : children()) bound += child->setArguments(program, indices, prefix);
  return bound;
}

// A pointer dynamic_cast returns null when the object is not also an ExprInterface.
ExprInterface const* GlExprInterface::exprInterface() const { return dynamic_cast<ExprInterface const*>(this); }

ExprInterface* GlExprInterface::exprInterface() { return dynamic_cast<ExprInterface*>(this); }

}  // namespace Valdoran::ImageMath::internal
