#pragma once

#include "GlExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the channel views: output channel k is the
/// operand's channel given by index k (a vec4 holds the first four).
class ChannelSwizzleViewGl : public GlExprInterface {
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
  ChannelSwizzleViewGl() = default;
  ChannelSwizzleViewGl(ChannelSwizzleViewGl const&) = default;
  ChannelSwizzleViewGl& operator=(ChannelSwizzleViewGl const&) = delete;
};

}  // namespace Valdoran::ImageMath::internal
