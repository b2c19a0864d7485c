/*
 * Emits GLSL that folds the channels of an operand into one value. The operand's value is stored
 * once in a vec4 variable named during tagging, and evalString combines that variable's components
 * with the node's operation. Children are tagged and defined before this node, so their names and
 * variables exist when the vec4 line refers to them.
 */
#include "ChannelReductionGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/ChannelReductionBase.h"

#include <algorithm>

namespace Valdoran::ImageMath::internal {
namespace {

ChannelReductionBase const& node(ChannelReductionGl const& gl) {
  return dynamic_cast<ChannelReductionBase const&>(gl);
}
ChannelReductionBase& node(ChannelReductionGl& gl) { return dynamic_cast<ChannelReductionBase&>(gl); }

}  // namespace

std::string ChannelReductionGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  auto const& n = node(*this);
  // A vec4 holds four channels; more channels keep a tree on the CPU.
  int const channels = std::min(n.operand().exprInterface()->imgDesc().channels(), 4);
  // An operand reporting no channels gives a zero vector.
  if (channels < 1) return "valdoranVec4(0.0)";
  char const* const component[] = {".r", ".g", ".b", ".a"};
  std::string folded = m_name + component[0];
  // A left fold: for three channels and a name n the text is op(op(n.r, n.g), n.b), written in the
  // operation's own text form.
  for (int c = 1; c < channels; ++c) folded = n.op().evalString(folded, m_name + component[c]);
  return "valdoranVec4(" + folded + ")";
}

void ChannelReductionGl::tagAndAssignNames(NamingTable& names, CounterTable& counters,
                                           std::string const& prefix) const {
  tagChildren(names, counters, prefix);
  std::type_index const type(typeid(ChannelReductionGl));
  m_glFlag = assignName(names, counters, {static_cast<GlExprInterface const*>(this), type}, type, prefix,
                        "reduction", m_name);
}

void ChannelReductionGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                                  std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
}

void ChannelReductionGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                                   std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
  // The variable is written only when this node holds its name; its value uses the operand's text
  // without tagging again.
  if (m_glFlag)
    out += "vec4 " + m_name + " = valdoranVec4(" + node(*this).operand().evalString(false) + ");\n";
}

int ChannelReductionGl::setArguments(GL::Program& program, std::vector<int> const& indices,
                                     std::string const& prefix) const {
  return argumentsOfChildren(program, indices, prefix);
}

std::vector<GlExprInterface*> ChannelReductionGl::children() { return {&node(*this).operand()}; }

std::vector<GlExprInterface const*> ChannelReductionGl::children() const { return {&node(*this).operand()}; }

}  // namespace Valdoran::ImageMath::internal
