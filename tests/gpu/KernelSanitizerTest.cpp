// The CPU instances of the kernels are compiled like the rest of the C++
// code, sanitizers included: an out-of-bounds read in a kernel, in its
// per-thread body or in the CPU instance's own loops, is reported by
// AddressSanitizer, not silently read.

#include "gpu/ConvolutionFilterKernel1D.h"
#include "gpu/DemodulationKernel.h"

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

[[maybe_unused]] CUDA::KernelBuffer floatRow(std::vector<float>& values, int width, int channels = 1) {
  int const elementSize = static_cast<int>(sizeof(float)) * channels;
  return CUDA::KernelBuffer{width, 1, 1, values.data(), static_cast<std::size_t>(width) * elementSize, elementSize};
}

TEST(KernelSanitizerTest, AnOutOfBoundsReadInAKernelIsReported) {
#if !defined(VALDORAN_TEST_ADDRESS_SANITIZER)
  GTEST_SKIP() << "built without AddressSanitizer";
#else
  if (CUDA::hasDevice()) GTEST_SKIP() << "the kernel runs on the device, out of the sanitizer's sight";
  // A new process for each death test: OpenMP's threads do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Input views claim 16 samples more than their memory holds: the last
  // outputs' taps read past the end.
  std::vector<float> samples(64, 1.0f);
  std::vector<float> taps(3, 1.0f);
  CUDA::KernelBuffer const in = floatRow(samples, 80);

  // The filter's CPU instance (rows of the output at once).
  std::vector<float> filtered(64);
  auto const filterShape = CUDA::Utils::kernelBlocks({64, 1, 1});
  EXPECT_DEATH(launchConvolutionFilterKernel1D(PixelType::Float, 0, filterShape.grid, filterShape.block, in,
                                               floatRow(filtered, 64), floatRow(taps, 3)),
               "heap-buffer-overflow");

  // The demodulation along x, whose CPU instance runs the per-thread body.
  std::vector<float> mix(2 * 80, 1.0f);
  std::vector<float> iq(2 * 40);
  auto const demodulationShape = CUDA::Utils::kernelBlocks({40, 1, 1});
  EXPECT_DEATH(launchDemodulationKernel(PixelType::Float, 0, demodulationShape.grid, demodulationShape.block, in,
                                        floatRow(iq, 40, 2), floatRow(mix, 80, 2), floatRow(taps, 3), 2),
               "heap-buffer-overflow");
#endif
}

}  // namespace
}  // namespace Valdoran::US::GPU
