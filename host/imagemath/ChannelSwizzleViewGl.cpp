/*
 * Builds the shader text of a channel view by swizzling the operand's vec4, and forwards every
 * naming, declaration and binding pass to that single operand. The channel indices and the operand
 * come from the ChannelSwizzleViewBase half of the same object, which is reached by dynamic_cast.
 */
#include "ChannelSwizzleViewGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/ChannelSwizzleViewBase.h"

#include <algorithm>

namespace Valdoran::ImageMath::internal {
namespace {

// A reference dynamic_cast throws std::bad_cast when the object is not also a
// ChannelSwizzleViewBase.
ChannelSwizzleViewBase const& node(ChannelSwizzleViewGl const& gl) {
  return dynamic_cast<ChannelSwizzleViewBase const&>(gl);
}
ChannelSwizzleViewBase& node(ChannelSwizzleViewGl& gl) { return dynamic_cast<ChannelSwizzleViewBase&>(gl); }

}  // namespace

std::string ChannelSwizzleViewGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  auto const& n = node(*this);
  char const component[] = {'r', 'g', 'b', 'a'};
  std::string swizzle;
  for (auto index : n.channelIndices()) {
    if (swizzle.size() == 4) break;
    // Out-of-range indices are clamped: 5 reads 'a' and -1 reads 'r'. Only four letters are taken
    // because a vec4 holds no more.
    swizzle += component[std::clamp<std::int64_t>(index, 0, 3)];
  }
  // With no indices the operand's text is never emitted.
  if (swizzle.empty()) return "vec4(0.0)";
  // Channels past the view's count are unused; repeat the last one.
  while (swizzle.size() < 4) swizzle += swizzle.back();
  // The naming pass, when requested, has already run above, so the operand is not tagged again.
  return "valdoranVec4(" + n.operand().evalString(false) + ")." + swizzle;
}

// A view has no uniforms of its own, so every pass goes straight to the operand.
void ChannelSwizzleViewGl::tagAndAssignNames(NamingTable& names, CounterTable& counters,
                                             std::string const& prefix) const {
  tagChildren(names, counters, prefix);
}

void ChannelSwizzleViewGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                                    std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
}

void ChannelSwizzleViewGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                                     std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
}

int ChannelSwizzleViewGl::setArguments(GL::Program& program, std::vector<int> const& indices,
                                       std::string const& prefix) const {
  return argumentsOfChildren(program, indices, prefix);
}

std::vector<GlExprInterface*> ChannelSwizzleViewGl::children() { return {&node(*this).operand()}; }

std::vector<GlExprInterface const*> ChannelSwizzleViewGl::children() const { return {&node(*this).operand()}; }

}  // namespace Valdoran::ImageMath::internal
