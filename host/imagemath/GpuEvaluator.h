#pragma once

#include "GlExprInterface.h"

#include <cstddef>

namespace Valdoran {
class SharedImage;
}

namespace Valdoran::ImageMath::internal {

/// The GPU evaluator of expressions: composes a tree's compute shader
/// (`ExprShader`), binds its values and runs it over a destination texture on
/// the calling thread's OpenGL context.
///
/// It declines, without touching the destination or any image, when the
/// switch below forces the CPU, when the calling thread has no current
/// context, when the tree is `DeviceStrategy::CpuOnly` (`Limited` counts as
/// GPU-capable), when a mask leaf of the tree has no mask, or when no shader
/// can write the destination (3 channels, double pixels, an empty extent).
/// Programs are kept per context, keyed by their source text.
class GpuEvaluator {
 public:
  /// Evaluates `expression` into `destination` (stored as the CPU stores
  /// unless `raw`); afterwards the destination's texture is its current
  /// representation. False when it declined.
  static bool assign(SharedImage& destination, bool raw, GlExprInterface const& expression);

  /// The process-wide switch: disabled, every assignment runs on the CPU.
  static void setEnabled(bool enabled);
  static bool isEnabled();

  /// Forces the CPU path while it lives (restores the previous setting).
  class CpuOnlyScope {
   public:
    CpuOnlyScope();
    ~CpuOnlyScope();
    CpuOnlyScope(CpuOnlyScope const&) = delete;
    CpuOnlyScope& operator=(CpuOnlyScope const&) = delete;

   private:
    bool m_previous;
  };

  /// Forgets every cached program (of every context).
  static void clearPrograms();
  /// The number of programs cached (of every context).
  static std::size_t cachedPrograms();
};

}  // namespace Valdoran::ImageMath::internal
