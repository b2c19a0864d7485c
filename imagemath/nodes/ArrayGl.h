#pragma once

#include "host/imagemath/ArrayGlBase.h"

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

 protected:
  ArrayGl() = default;
  ArrayGl(ArrayGl const& other) : ArrayGlBase(other) {}

 private:
  A& leaf() { return static_cast<A&>(*this); }
  A const& leaf() const { return static_cast<A const&>(*this); }
};

}  // namespace Valdoran::ImageMath::internal
