#pragma once

#include "GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the channel reduction node. The operand's value
/// is held in a variable of its own (so that its text is evaluated once), and
/// the node's text folds the node's operation over that variable's channels
/// 0, 1, ... in order, as the CPU does.
class ChannelReductionGl : public GlExprInterface {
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

  /// The name of the operand's variable; "uninitialized" until named.
  std::string const& name() const { return m_name; }
  /// True when the last naming pass made this node define its variable.
  bool glFlag() const { return m_glFlag; }

 protected:
  ChannelReductionGl() = default;
  ChannelReductionGl(ChannelReductionGl const&) = default;
  ChannelReductionGl& operator=(ChannelReductionGl const&) = delete;

 private:
  mutable bool m_glFlag = false;
  mutable std::string m_name = "uninitialized";
};

}  // namespace Valdoran::ImageMath::internal
