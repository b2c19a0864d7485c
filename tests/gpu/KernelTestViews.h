#pragma once

#include "host/cuda/KernelBuffer.h"
#include "host/image/TypedImage.h"

#include <cuda_runtime.h>

namespace Valdoran::US::GPU::Test {

/// The kernels' view of a memory image (linear rows, no padding).
template <typename T>
CUDA::KernelBuffer viewOf(TypedImage<T>& image) {
  ImageDescriptor const& d = image.descriptor();
  CUDA::KernelBuffer view;
  view.width = d.width();
  view.height = d.height();
  view.depth = d.slices();
  view.data = image.pointer();
  view.elementSize = static_cast<int>(sizeof(T)) * d.channels();
  view.pitch = static_cast<std::size_t>(view.elementSize) * static_cast<std::size_t>(d.width());
  return view;
}

/// Calls `body(thread)` for every thread of a grid that covers `extent` and
/// one thread beyond it on every axis, like the last blocks of a launch.
template <typename Body>
void runEveryThread(ImageDescriptor const& extent, Body const& body) {
  for (int z = 0; z <= extent.slices(); ++z)
    for (int y = 0; y <= extent.height(); ++y)
      for (int x = 0; x <= extent.width(); ++x)
        body(make_uint3(static_cast<unsigned>(x), static_cast<unsigned>(y), static_cast<unsigned>(z)));
}

template <typename T>
TypedImage<T> makeImage(int width, int height, int slices, int channels = 1, PixelType type = Utils::pixelTypeId<T>()) {
  return TypedImage<T>(ImageDescriptor(type, Eigen::Vector3i(width, height, slices), channels));
}

}  // namespace Valdoran::US::GPU::Test
