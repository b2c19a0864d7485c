#pragma once

#include "GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the stash node. A stash becomes a function of
/// its own at global scope, in which the variable "varval" holds the
/// expensive expression's value and the cheap expression is returned; so
/// several stashes in one shader never share "varval". Its text calls that
/// function.
class StashGl : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override;
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override;
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override;
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override;
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override;
  /// The expensive, then the cheap expression.
  std::vector<GlExprInterface*> children() override;
  std::vector<GlExprInterface const*> children() const override;

  /// The stash function's name; "uninitialized" until named.
  std::string const& name() const { return m_name; }

 protected:
  StashGl() = default;
  /// A copy starts unnamed.
  StashGl(StashGl const&) : StashGl() {}
  StashGl& operator=(StashGl const&) = delete;

 private:
  mutable std::string m_name = "uninitialized";
  mutable bool m_ownsFunction = false;
};

}  // namespace Valdoran::ImageMath::internal
