/*
 * Produces the GLSL text of a unary operator node. evalString wraps the operand's text in the
 * operation's text. Naming, uniform and variable declarations, argument binding and child queries
 * all go to the operand unchanged. The class keeps no state of its own and reaches the node
 * through a cross-cast to UnaryOpBase, so it works only inside a class that also derives from
 * UnaryOpBase, as UnaryOpTpl does.
 */
#pragma once

#include "imagemath/nodes/UnaryOpBase.h"

#include "host/imagemath/ShaderNaming.h"

namespace Valdoran::ImageMath::internal {

/// Shader half shared by every unary operator node: the operation's text
/// around the operand's text; everything else is the operand's. It reaches
/// its node through the node's run-time type.
class UnaryOpGl : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override {
    // Tagging is done here, at the top call, when asked; the operand's text is then built with tag
    // false.
    if (tag) tagAndAssignNamesHelper(*this, "");
    return node().op().evalString(node().operand().evalString(false));
  }
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override {
    node().operand().tagAndAssignNames(names, counters, prefix);
  }
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override {
    node().operand().getUniformDefinitionList(out, indices, prefix);
  }
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override {
    node().operand().getVariableDefinitionList(out, indices, prefix);
  }
  // Returns the operand's count unchanged, since the operation adds no arguments of its own.
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override {
    return node().operand().setArguments(program, indices, prefix);
  }
  std::vector<GlExprInterface*> children() override { return {&node().operand()}; }
  std::vector<GlExprInterface const*> children() const override { return {&node().operand()}; }

 protected:
  UnaryOpGl() = default;
  UnaryOpGl(UnaryOpGl const&) = default;
  UnaryOpGl& operator=(UnaryOpGl const&) = delete;

 private:
  // The reference dynamic_cast throws std::bad_cast if the object is not also a UnaryOpBase.
  UnaryOpBase const& node() const { return dynamic_cast<UnaryOpBase const&>(*this); }
  UnaryOpBase& node() { return dynamic_cast<UnaryOpBase&>(*this); }
};

}  // namespace Valdoran::ImageMath::internal
