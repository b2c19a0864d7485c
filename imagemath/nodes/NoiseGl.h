/*
 * Builds the noise leaf's shader text and uniform bindings by mixing the host's noise code with
 * the leaf's own values, which it reaches by a static cast to `Self`. The two parameters are
 * treated as child expressions. In naming, uniform declaration and binding they go before the
 * leaf's own part. Binding needs the naming pass to have run, because `ownsUniform` comes from it.
 */
#pragma once

#include "host/imagemath/NoiseGlBase.h"

#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// Shader half of the noise leaf `Self`: the host's noise code with the
/// leaf's seed and weights, and the two parameters' own uniforms.
template <typename Self>
class NoiseGl : public NoiseGlBase {
 public:
  // The parameters' text is fetched untagged and spliced into the host's code. The leaf's channel
  // count and noise type choose the form of that code.
  std::string evalString(bool tag) const override {
    std::string const a = leaf().paramA().evalString(false);
    std::string const b = leaf().paramB().evalString(false);
    return evalStringImpl(tag, a, b, leaf().imgDesc().channels(), leaf().noiseType());
  }

  void tagAndAssignNames(NamingTable& names, CounterTable& counters, std::string const& prefix) const override {
    leaf().paramA().tagAndAssignNames(names, counters, prefix);
    leaf().paramB().tagAndAssignNames(names, counters, prefix);
    // The key that stands for this leaf is the address of its descriptor vector's buffer. The
    // vector is never empty, so two live copies always give different keys.
    tagAndAssignNamesImpl(names, counters, prefix,
                          static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(leaf().descriptors().data())));
  }

  // Each parameter's uniform declarations are written before the leaf's own.
  void getUniformDefinitionList(std::string& out, std::vector<int> const& indices,
                                std::string const& prefix) const override {
    leaf().paramA().getUniformDefinitionList(out, indices, prefix);
    leaf().paramB().getUniformDefinitionList(out, indices, prefix);
    getUniformDefinitionListImpl(out, indices, prefix);
  }

  void getVariableDefinitionList(std::string& out, std::vector<int> const& indices,
                                 std::string const& prefix) const override {
    getVariableDefinitionListImpl(out, indices, prefix, leaf().noiseType());
  }

  /// Nothing unless this leaf owns its uniforms; then the host's count plus
  /// one for each parameter that bound its uniform.
  int setArguments(GL::Program& program, std::vector<int> const& indices, std::string const& prefix) const override {
    if (!ownsUniform()) return 0;
    std::vector<int> extended = indices;
    extended.push_back(0);
    // Size and weights come from the first descriptor only. Example: 3 channels, width 10, height
    // 4 give C2 = 4 and weights (4, 40, 160). The channel weight 1 is not passed.
    ImageDescriptor const& first = leaf().descriptors().front();
    Eigen::Vector3f const size(static_cast<float>(first.width()), static_cast<float>(first.height()),
                               static_cast<float>(first.slices()));
    auto const& w = leaf().indexWeights();
    int bound = setArgumentsImpl(program, prefix, size, Eigen::Vector3i(w[0], w[1], w[2]), leaf().hashedSeed());
    // The parameters receive the caller's indices with a 0 appended, and their bound counts add to
    // the host's.
    bound += leaf().paramA().setArguments(program, extended, prefix);
    bound += leaf().paramB().setArguments(program, extended, prefix);
    return bound;
  }

  // The two parameters are the only children, since the leaf reads no image.
  std::vector<GlExprInterface*> children() override { return {&leaf().paramA(), &leaf().paramB()}; }
  std::vector<GlExprInterface const*> children() const override { return {&leaf().paramA(), &leaf().paramB()}; }

 protected:
  NoiseGl() = default;
  NoiseGl(NoiseGl const&) = default;
  NoiseGl& operator=(NoiseGl const&) = delete;

 private:
  // This is valid only because `Self` derives from `NoiseGl<Self>`.
  Self const& leaf() const { return static_cast<Self const&>(*this); }
  Self& leaf() { return static_cast<Self&>(*this); }
};

}  // namespace Valdoran::ImageMath::internal
