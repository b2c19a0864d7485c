#pragma once

#include "host/image/ImageDescriptor.h"

#include <cstdint>

namespace Valdoran::ImageMath::internal {

/// What the assignment hands to every thread of its CPU loop: the typed
/// destination leaf (for its raw flag), the typed expression, the destination
/// image's descriptor (shift and scale of stored values), and the
/// destination's element array and extent. It owns nothing.
template <typename Destination, typename Expression>
struct AssignLoopRecord {
  Destination const* destination;
  Expression const* expression;
  ImageDescriptor const* descriptor;
  /// Elements in one slice, computed in 64 bits.
  std::int64_t sliceStride;
  typename Destination::Element* data;
  int slices;
  int height;
  int width;
  int channels;
};

}  // namespace Valdoran::ImageMath::internal
