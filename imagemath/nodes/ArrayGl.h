#pragma once

#include "host/imagemath/ArrayGlBase.h"
#include "host/imagemath/GpuEvaluator.h"

#include <type_traits>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// Shader half of the image leaf `A`: the host's text operations
/// (`ArrayGlBase`) over the leaf's own settings. A leaf has no children; the
/// sampling settings it stores change through `setMagFilter` and `setWrap`.
template <typename A>
class ArrayGl : public ArrayGlBase {
 public:
  std::vector<GlExprInterface*> children() override { return {}; }
  std::vector<GlExprInterface const*> children() const override { return {}; }

  /// Stores the filter; true only when it differs from the stored one.
  bool setMagFilter(MagFilter filter) override {
    if (leaf().m_magFilter == filter) return false;
    leaf().m_magFilter = filter;
    return true;
  }

  /// Stores the wrap mode; true only when it differs from the stored one.
  bool setWrap(Wrap wrap) override {
    if (leaf().m_wrap == wrap) return false;
    leaf().m_wrap = wrap;
    return true;
  }

  SharedImage const* glSourceImage() const override {
    if constexpr (A::isTypeErasedLeaf) return &leaf().image();
    else return nullptr;
  }

  ArrayReadSettings readSettings() const override { return leaf().readSettings(); }

  /// The host's GPU evaluator for a destination over a writable shared
  /// image: true when it evaluated `expression` into the image, false (with
  /// nothing done) when it declined. Other leaves always decline.
  bool assignGl(GlExprInterface const& expression) {
    if constexpr (A::isTypeErasedLeaf && !std::is_const_v<typename A::Image>)
      return GpuEvaluator::assign(leaf().image(), leaf().raw(), expression);
    else
      return false;
  }

 protected:
  ArrayGl() = default;
  ArrayGl(ArrayGl const& other) : ArrayGlBase(other) {}

 private:
  A& leaf() { return static_cast<A&>(*this); }
  A const& leaf() const { return static_cast<A const&>(*this); }
};

}  // namespace Valdoran::ImageMath::internal
