#pragma once

#include "GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the binary operator node. Its text is the
/// node's operation applied to both operands' texts, each widened to a vec4
/// (so that a scalar meets an image channel by channel and a comparison gets
/// vector arguments); minimum and maximum go through helpers with the CPU's
/// handling of NaN. Everything else is passed to the two operands, left
/// first.
class BinaryOpGl : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override;
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override;
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override;
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override;
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override;
  std::vector<GlExprInterface*> children() override;
  std::vector<GlExprInterface const*> children() const override;

 protected:
  BinaryOpGl() = default;
  BinaryOpGl(BinaryOpGl const&) = default;
  BinaryOpGl& operator=(BinaryOpGl const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
