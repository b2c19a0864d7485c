#pragma once

#include "imagemath/ExprInterface.h"

namespace Valdoran::ImageMath::internal {

/// Family base of the image leaves; adds nothing to `ExprInterface`.
class ArrayBase : public ExprInterface {
 protected:
  ArrayBase() = default;
  ArrayBase(ArrayBase const&) = default;
  ArrayBase& operator=(ArrayBase const&) = default;
};

/// The device strategy of a leaf over an image of this descriptor: the GPU is
/// allowed for at most 4 channels and any pixel type but double and 32-bit
/// integers.
inline DeviceStrategy imageDeviceStrategy(ImageDescriptor const& descriptor) {
  PixelType const type = descriptor.pixelType();
  bool const gpuType = type != PixelType::Double && type != PixelType::Int && type != PixelType::UInt;
  return descriptor.channels() <= 4 && gpuType ? DeviceStrategy::GpuAllowed : DeviceStrategy::CpuOnly;
}

}  // namespace Valdoran::ImageMath::internal
