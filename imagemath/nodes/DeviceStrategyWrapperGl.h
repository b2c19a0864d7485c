/*
 * Passes every shader-generation call straight to the wrapper node's operand, so the wrapper adds
 * no text, uniforms, variables or bindings of its own. It reaches that node by a dynamic_cast to
 * `UnaryWrapperBase`, so the full object must derive from both classes, as
 * `DeviceStrategyWrapperTpl` does.
 */
#pragma once

#include "imagemath/nodes/UnaryWrapperBase.h"

#include "host/imagemath/ShaderNaming.h"

namespace Valdoran::ImageMath::internal {

/// Shader half shared by every device-strategy wrapper: the operand's text,
/// names, declarations and bindings, unchanged. It reaches its node through
/// the node's run-time type.
class DeviceStrategyWrapperGl : public GlExprInterface {
 public:
  // With `tag`, a naming pass starting at this node runs first. The operand's text is then asked
  // for untagged, so its names are not assigned a second time.
  std::string evalString(bool tag) const override {
    if (tag) tagAndAssignNamesHelper(*this, "");
    return node().operand().evalString(false);
  }
  // The operand gets the caller's prefix unchanged, so its names match those it would get without
  // the wrapper.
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
  // The count is the operand's alone, because the wrapper binds nothing.
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override {
    return node().operand().setArguments(program, indices, prefix);
  }
  // The operand is the only child, so tree walks pass through the wrapper to it.
  std::vector<GlExprInterface*> children() override { return {&node().operand()}; }
  std::vector<GlExprInterface const*> children() const override { return {&node().operand()}; }

 protected:
  DeviceStrategyWrapperGl() = default;
  DeviceStrategyWrapperGl(DeviceStrategyWrapperGl const&) = default;
  DeviceStrategyWrapperGl& operator=(DeviceStrategyWrapperGl const&) = delete;

 private:
  // A reference dynamic_cast throws std::bad_cast when the full object is not also a
  // `UnaryWrapperBase`.
  UnaryWrapperBase const& node() const { return dynamic_cast<UnaryWrapperBase const&>(*this); }
  UnaryWrapperBase& node() { return dynamic_cast<UnaryWrapperBase&>(*this); }
};

}  // namespace Valdoran::ImageMath::internal
