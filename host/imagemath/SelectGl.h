#pragma once

#include "GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the select node: per channel the lhs value
/// where the condition is non-zero, else the rhs value. The choice is a
/// component-wise selection without arithmetic, so a NaN fill value survives.
class SelectGl : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override;
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override;
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override;
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override;
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override;
  /// The lhs, the rhs, then the condition.
  std::vector<GlExprInterface*> children() override;
  std::vector<GlExprInterface const*> children() const override;

 protected:
  SelectGl() = default;
  SelectGl(SelectGl const&) = default;
  SelectGl& operator=(SelectGl const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
