// The CPU instances of the kernels are compiled like the rest of the C++
// code, sanitizers included: an out-of-bounds read in a kernel body is
// reported by AddressSanitizer, not silently read.

#include "gpu/ConvolutionFilterKernel1D.h"

#include "host/cuda/Device.h"
#include "host/cuda/KernelBlocks.h"

#include <gtest/gtest.h>

#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VALDORAN_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALDORAN_TEST_ADDRESS_SANITIZER 1
#endif
#endif

namespace Valdoran::US::GPU {
namespace {

[[maybe_unused]] CUDA::KernelBuffer floatRow(std::vector<float>& values, int width) {
  return CUDA::KernelBuffer{width, 1, 1, values.data(), static_cast<std::size_t>(width) * sizeof(float),
                            static_cast<int>(sizeof(float))};
}

TEST(KernelSanitizerTest, AnOutOfBoundsReadInAKernelBodyIsReported) {
#if !defined(VALDORAN_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "built without AddressSanitizer";
#else
  if (CUDA::hasDevice()) GTEST_SKIP() << "the kernel body runs on the device, out of the sanitizer's sight";
  // A new process for the death test: OpenMP's threads do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<float> samples(64, 1.0f);
  std::vector<float> filtered(64);
  std::vector<float> taps(3, 1.0f);
  // The input view claims 16 samples more than its memory holds: the last
  // output's taps read one element past the end.
  CUDA::KernelBuffer const in = floatRow(samples, 80);
  CUDA::KernelBuffer const out = floatRow(filtered, 64);
  auto const shape = CUDA::Utils::kernelBlocks({64, 1, 1});
  EXPECT_DEATH(launchConvolutionFilterKernel1D(PixelType::Float, 0, shape.grid, shape.block, in, out,
                                               floatRow(taps, 3)),
               "heap-buffer-overflow");
#endif
}

}  // namespace
}  // namespace Valdoran::US::GPU
