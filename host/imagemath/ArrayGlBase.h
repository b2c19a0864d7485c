#pragma once

#include "ArrayReadSettings.h"
#include "GlExprInterface.h"

#include <string>

namespace Valdoran {
class SharedImage;
}

namespace Valdoran::ImageMath::internal {

/// The host's shader operations of every image leaf (`ArrayGl` adds the
/// leaf-specific glue). A leaf becomes one sampler uniform for its image's
/// texture (`GlImage`: a 2-D texture for one slice, a 2-D array texture for
/// several; integer pixel types through integer samplers), plus its image's
/// scale and shift unless the leaf is raw. Its value text reads the texel
/// that the leaf reads on the CPU: at the output pixel's linear index, or at
/// the output coordinates through the leaf's coordinate mapping and wrap
/// mode; the value is stored / scale - shift unless raw.
class ArrayGlBase : public GlExprInterface {
 public:
  std::string evalString(bool tag) const override;
  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override;
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override;
  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override;
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override;

  /// The leaf's name in shader text; "uninitialized" until named.
  std::string const& name() const { return m_name; }
  /// True when the last naming pass made this leaf declare and bind its sampler.
  bool glFlag() const { return m_glFlag; }

  /// The image whose texture the sampler reads, or null for a leaf over a CPU
  /// view (which is never evaluated on the GPU).
  virtual SharedImage const* glSourceImage() const = 0;
  virtual ArrayReadSettings readSettings() const = 0;

 protected:
  ArrayGlBase() = default;
  /// A copy starts unnamed: a name given in one tree never carries over.
  ArrayGlBase(ArrayGlBase const&) : ArrayGlBase() {}
  ArrayGlBase& operator=(ArrayGlBase const&) = delete;

 private:
  mutable std::string m_name = "uninitialized";
  mutable bool m_glFlag = false;
  mutable std::string m_prefix;
};

}  // namespace Valdoran::ImageMath::internal
