#pragma once

#include "imagemath/ExprInterface.h"

#include "host/imagemath/GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Shader half of a stash variable: the stashed value, held by the shader
/// variable "varval" that the enclosing stash defines ("varval.r" for one
/// channel, "varval.rg", "varval.rgb", "varval" for two to four, nothing for
/// other counts). It names, declares and binds nothing.
class VariableGl : public GlExprInterface {
 public:
  std::string evalString(bool) const override {
    switch (exprInterface()->imgDesc().channels()) {
      case 1: return "varval.r";
      case 2: return "varval.rg";
      case 3: return "varval.rgb";
      case 4: return "varval";
      default: return "";
    }
  }
  void tagAndAssignNames(NamingTable&, CounterTable&, std::string const&) const override {}
  void getUniformDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}
  void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}
  int setArguments(GL::Program&, std::vector<int> const&, std::string const&) const override { return 0; }
  std::vector<GlExprInterface*> children() override { return {}; }
  std::vector<GlExprInterface const*> children() const override { return {}; }

 protected:
  VariableGl() = default;
  VariableGl(VariableGl const&) = default;
  VariableGl& operator=(VariableGl const&) = default;
};

}  // namespace Valdoran::ImageMath::internal
