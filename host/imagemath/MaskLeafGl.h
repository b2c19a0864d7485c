#pragma once

#include "GlExprInterface.h"

#include <memory>
#include <string>

namespace Valdoran::ImageMath::internal {

/// The host's shader half of the mask leaf. A mask's GPU form
/// (`Mask::glMask()`, an include named N) defines the function
/// `bool N_isInside(vec3 texCoord, vec4 value)`: whether the pixel whose
/// centre lies at the normalised texture coordinates `texCoord` and whose
/// first four channel values are `value` (0 past the pixel's channels) is
/// inside. The leaf's value is 255 inside and 0 outside, as the masks give
/// on the CPU; its text calls the function on the current pixel of the leaf's
/// image and the values of its stash. The include's text is declared once
/// per shader (includes are told apart by name) and binds its own uniforms.
/// A leaf without a mask, or whose mask has no GPU form (such a tree is never
/// evaluated on the GPU), reads 0.
class MaskLeafGl : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override;
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override;
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override;
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override;
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override;

  /// The name of the mask's include; "uninitialized" until named.
  std::string const& name() const { return m_name; }
  /// True when the last naming pass made this leaf declare the mask's include.
  bool glFlag() const { return m_glFlag; }

 protected:
  MaskLeafGl() = default;
  /// A copy carries the name and flag and shares the host's resources.
  MaskLeafGl(MaskLeafGl const&) = default;
  MaskLeafGl& operator=(MaskLeafGl const&) = delete;

 private:
  mutable std::string m_name = "uninitialized";
  mutable bool m_glFlag = false;
  /// Shared with copies; reserved for GPU resources of the mask.
  std::shared_ptr<void> m_resources;
};

}  // namespace Valdoran::ImageMath::internal
