#pragma once

#include "GlExprInterface.h"
#include "NoiseType.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>

namespace Valdoran::ImageMath::internal {

/// The host's noise shader code under the shader half of a noise leaf. A
/// noise leaf becomes two uniforms, its hashed seed and its index weights,
/// and its text calls the shader's noise generator, which computes each
/// channel's element number and value exactly as the CPU generator does.
class NoiseGlBase : public GlExprInterface {
 public:
  /// The leaf's name in shader text; "uninitialized" until named.
  std::string const& name() const { return m_name; }
  /// True when the last naming pass made this leaf declare and bind its uniforms.
  bool ownsUniform() const { return m_ownsUniform; }

 protected:
  NoiseGlBase() = default;
  NoiseGlBase(NoiseGlBase const&) = default;
  NoiseGlBase& operator=(NoiseGlBase const&) = delete;

  /// The text of the noise value; `a` and `b` are the parameters' texts.
  std::string evalStringImpl(bool tag, std::string const& a, std::string const& b, int channels, NoiseType type) const;
  /// Names the leaf; `key` identifies the noise it generates.
  void tagAndAssignNamesImpl(NamingTable& names, CounterTable& counters, std::string const& prefix,
                             std::uint64_t key) const;
  void getUniformDefinitionListImpl(std::string& out, std::vector<int> const& indices, std::string const& prefix) const;
  void getVariableDefinitionListImpl(std::string& out, std::vector<int> const& indices, std::string const& prefix,
                                     NoiseType type) const;
  /// Binds the seed and the x, y and z weights; returns the number bound.
  int setArgumentsImpl(GL::Program& program, std::string const& prefix, Eigen::Vector3f const& size,
                       Eigen::Vector3i const& weights, std::uint32_t hashedSeed) const;

 private:
  mutable std::string m_name = "uninitialized";
  mutable bool m_ownsUniform = false;
  mutable std::string m_prefix;
};

}  // namespace Valdoran::ImageMath::internal
