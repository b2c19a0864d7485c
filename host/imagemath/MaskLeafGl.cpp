/*
 * Produces the shader text and bindings of a mask leaf. The naming pass must run first: it takes
 * the leaf's name from its mask's include and sets the flag only on the first leaf of a pass whose
 * include has that name. Only a flagged leaf emits the include's text among the uniform
 * definitions and binds its uniforms. The value text calls the include's inside test at the centre
 * of the current pixel.
 */
#include "MaskLeafGl.h"

#include "ShaderNaming.h"

#include "imagemath/nodes/MaskLeafBase.h"

#include "host/gl/AbstractInclude.h"
#include "host/gl/Program.h"

#include <algorithm>
#include <typeindex>

namespace Valdoran::ImageMath::internal {
namespace {

// A reference dynamic_cast throws std::bad_cast when the concrete leaf is not also a MaskLeafBase,
// so every leaf type using this half must derive from both.
MaskLeafBase const& node(MaskLeafGl const& gl) { return dynamic_cast<MaskLeafBase const&>(gl); }

// Null both when the leaf has no mask and when the mask has no GPU form; each method below then
// does only its children's part.
GL::AbstractInclude const* glForm(MaskLeafGl const& gl) {
  auto const& mask = node(gl).mask();
  return mask ? mask->glMask() : nullptr;
}

}  // namespace

std::string MaskLeafGl::evalString(bool tag) const {
  if (tag) tagAndAssignNamesHelper(*this, "");
  // A leaf with no GPU form reads 0 whatever its children are.
  if (!glForm(*this)) return "valdoranVec4(0.0)";
  auto const children = this->children();
  // The first child supplies the values passed to the test; with no child the test sees a zero
  // vector.
  std::string const values = children.empty() ? "vec4(0.0)" : children.front()->evalString(false);
  Eigen::Vector3i const size = node(*this).operand().exprInterface()->imgDesc().dimensions();
  // Each extent is clamped to at least 1 so an empty dimension never divides by zero; e.g. width 4
  // and pixel x 1 give (1 + 0.5) / 4 = 0.375, that pixel's centre.
  std::string const texCoord = "(vec3(valdoranPixel) + 0.5) / vec3(" + std::to_string(std::max(size[0], 1)) + ", " +
                               std::to_string(std::max(size[1], 1)) + ", " + std::to_string(std::max(size[2], 1)) +
                               ")";
  return "valdoranVec4(" + m_name + "_isInside(" + texCoord + ", valdoranVec4(" + values + ")) ? 255.0 : 0.0)";
}

void MaskLeafGl::tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const {
  tagChildren(names, counters, prefix);
  auto const* include = glForm(*this);
  if (!include) return;
  // The include's identifiers carry its name: one declaration serves every
  // leaf whose mask form has that name.
  m_name = include->name();
  bool declared = false;
  // Entries of this type point at the m_name of earlier leaves, so sharing is found by comparing
  // names, not by key lookup; the scan is linear in the table's size.
  for (auto const& [key, name] : names)
    declared = declared || (key.type == std::type_index(typeid(MaskLeafGl)) &&
                            *static_cast<std::string const*>(name) == m_name);
  m_glFlag = !declared;
  // Keyed by this leaf's own m_name address, so later leaves match it only through the name
  // comparison above.
  if (m_glFlag) names.emplace(TaggingIndex{&m_name, std::type_index(typeid(MaskLeafGl))}, &m_name);
}

void MaskLeafGl::getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                          std::string const& prefix) const {
  uniformDefinitionsOfChildren(out, indices, prefix);
  if (auto const* include = glForm(*this); include && m_glFlag) out += include->glslText() + "\n";
}

void MaskLeafGl::getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                           std::string const& prefix) const {
  variableDefinitionsOfChildren(out, indices, prefix);
}

int MaskLeafGl::setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const {
  int bound = argumentsOfChildren(program, indices, prefix);
  if (auto const* include = glForm(*this); include && m_glFlag) {
    // Bound under the include's bare name, without the given prefix, and counted as one argument.
    include->setArguments(program, include->name());
    ++bound;
  }
  return bound;
}

}  // namespace Valdoran::ImageMath::internal
