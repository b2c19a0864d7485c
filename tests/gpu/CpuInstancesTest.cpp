// The CPU instances of the filter, the demodulation and the channel mapping
// walk rows and tiles instead of threads; in every instruction set's build
// they give the per-element bodies' values bit for bit, along every axis,
// including edges, integer stores and unmapped channels.

#include "KernelTestViews.h"

#include "gpu/ConvolutionFilterKernel1D.h"
#include "gpu/ConvolutionFilterThread1D.h"
#include "gpu/DemodulationKernel.h"
#include "gpu/DemodulationThread.h"
#include "gpu/MapChannelsAndTransposeKernel.h"
#include "gpu/MapChannelsAndTransposeThread.h"

#include "host/cuda/CpuIsa.h"
#include "host/cuda/Device.h"
#include "host/cuda/KernelBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace Valdoran::US::GPU {
namespace {

using namespace Test;

constexpr CUDA::CpuIsa kInstances[] = {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4};

template <typename T>
TypedImage<T> signal(int width, int height, int slices, double amplitude) {
  auto image = makeImage<T>(width, height, slices);
  for (std::size_t i = 0; i < image.size(); ++i)
    image.pointer()[i] = static_cast<T>(amplitude * std::sin(0.37 * static_cast<double>(i)) +
                                        (std::is_signed_v<T> ? 0.0 : amplitude));
  return image;
}

template <typename T>
bool sameBytes(TypedImage<T> const& a, TypedImage<T> const& b) {
  return a.descriptor().byteSize() == b.descriptor().byteSize() &&
         std::memcmp(a.pointer(), b.pointer(), a.descriptor().byteSize()) == 0;
}

class CpuInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CUDA::hasDevice()) GTEST_SKIP() << "the kernels run on the device";
  }
};

template <typename T, int Axis>
void checkFilter(double amplitude) {
  auto in = signal<T>(37, 21, 5, amplitude);
  auto taps = makeImage<float>(9, 1, 1);
  for (int j = 0; j < 9; ++j) taps.at(j, 0) = 0.23f * static_cast<float>(j) - 0.7f;
  TypedImage<T> expected(in.descriptor());
  runEveryThread(in.descriptor(), [&](uint3 t) {
    convolutionFilterThread1D<T, float, Axis>(t, viewOf(in), viewOf(expected), viewOf(taps));
  });
  auto const shape = CUDA::Utils::kernelBlocks(in.descriptor().dimensions());
  for (CUDA::CpuIsa isa : kInstances) {
    CUDA::CpuIsaScope scope(isa);
    TypedImage<T> out(in.descriptor());
    ASSERT_EQ(launchConvolutionFilterKernel1D(in.descriptor().pixelType(), Axis, shape.grid, shape.block, viewOf(in),
                                              viewOf(out), viewOf(taps)),
              cudaSuccess);
    EXPECT_TRUE(sameBytes(out, expected)) << "axis " << Axis << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

TEST_F(CpuInstancesTest, FilterAlongEveryAxis) {
  checkFilter<float, 0>(3.0);
  checkFilter<float, 1>(3.0);
  checkFilter<float, 2>(3.0);
  // Sums beyond the range saturate.
  checkFilter<short, 1>(20000.0);
  checkFilter<unsigned char, 0>(120.0);
  checkFilter<int, 2>(1e9);
}

template <typename T, int Axis>
void checkDemodulation(int decimation) {
  auto in = signal<T>(23, 40, 6, 900.0);
  int const n = Axis == 0 ? 23 : Axis == 1 ? 40 : 6;
  auto mix = makeImage<float>(n, 1, 1, 2);
  for (int s = 0; s < n; ++s) {
    mix.pointer()[2 * s] = 2.0f * std::cos(0.9f * static_cast<float>(s));
    mix.pointer()[2 * s + 1] = -2.0f * std::sin(0.9f * static_cast<float>(s));
  }
  auto taps = makeImage<float>(7, 1, 1);
  for (int j = 0; j < 7; ++j) taps.at(j, 0) = 0.1f + 0.05f * static_cast<float>(j);
  Eigen::Vector3i dimensions = in.descriptor().dimensions();
  dimensions[Axis] = (n + decimation - 1) / decimation;
  auto expected = makeImage<T>(dimensions[0], dimensions[1], dimensions[2], 2);
  runEveryThread(expected.descriptor(), [&](uint3 t) {
    demodulationThread<T, Axis>(t, viewOf(in), viewOf(expected), viewOf(mix), viewOf(taps), decimation);
  });
  auto const shape = CUDA::Utils::kernelBlocks(expected.descriptor().dimensions());
  for (CUDA::CpuIsa isa : kInstances) {
    CUDA::CpuIsaScope scope(isa);
    auto out = makeImage<T>(dimensions[0], dimensions[1], dimensions[2], 2);
    ASSERT_EQ(launchDemodulationKernel(in.descriptor().pixelType(), Axis, shape.grid, shape.block, viewOf(in),
                                       viewOf(out), viewOf(mix), viewOf(taps), decimation),
              cudaSuccess);
    EXPECT_TRUE(sameBytes(out, expected)) << "axis " << Axis << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

TEST_F(CpuInstancesTest, DemodulationAlongEveryAxis) {
  checkDemodulation<float, 0>(2);
  checkDemodulation<float, 1>(3);
  checkDemodulation<float, 2>(1);
  checkDemodulation<short, 1>(4);
}

/// Pixels of `Channels` channels of Lane (float or short): T is the pixel.
template <typename Lane, int Channels>
void checkMapping(int channelsAxis, int fastTimeAxis, int slowTimeAxis, bool gaps = true, int mapped = 11,
                  int outputs = 12) {
  using T = std::conditional_t<Channels == 1, Lane, std::conditional_t<std::is_same_v<Lane, short>, short2, float2>>;
  int extent[3];
  extent[channelsAxis] = 9;
  extent[fastTimeAxis] = 150;
  extent[slowTimeAxis] = 3;
  auto in = makeImage<Lane>(extent[0], extent[1], extent[2], Channels);
  auto* bytes = reinterpret_cast<unsigned char*>(in.pointer());
  for (std::size_t i = 0; i < in.descriptor().byteSize(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  // `outputs` output channels, `mapped` of them in the map, 4 events (one
  // more than the frame); with gaps, one channel unmapped and one mapped to
  // a channel the frame lacks.
  TypedImage<int> map(ImageDescriptor(PixelType::Int, Eigen::Vector3i(mapped, 4, 1)));
  for (int z = 0; z < 4; ++z)
    for (int x = 0; x < mapped; ++x) map.at(x, z) = gaps && x == 3 ? -1 : gaps && x == 5 ? 12 : (10 - x + z) % 9;
  auto expected = makeImage<Lane>(outputs, 151, 4, Channels);
  runEveryThread(expected.descriptor(), [&](uint3 t) {
    mapChannelsAndTransposeThread<T>(t, viewOf(in), viewOf(expected), viewOf(map), channelsAxis, fastTimeAxis,
                                     slowTimeAxis);
  });
  auto const shape = CUDA::Utils::kernelBlocks(expected.descriptor().dimensions());
  for (CUDA::CpuIsa isa : kInstances) {
    CUDA::CpuIsaScope scope(isa);
    auto out = makeImage<Lane>(outputs, 151, 4, Channels);
    PixelType const type = std::is_same_v<Lane, short> ? PixelType::Short : PixelType::Float;
    ASSERT_EQ(launchMapChannelsAndTransposeKernel(type, Channels, shape.grid, shape.block, viewOf(in), viewOf(out),
                                                  viewOf(map), channelsAxis, fastTimeAxis, slowTimeAxis),
              cudaSuccess);
    EXPECT_TRUE(sameBytes(out, expected)) << channelsAxis << fastTimeAxis << slowTimeAxis << ", " << mapped << " of "
                                          << outputs << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

TEST_F(CpuInstancesTest, MappingOfEveryLayout) {
  checkMapping<short, 1>(0, 1, 2);
  checkMapping<short, 1>(1, 0, 2);
  checkMapping<float, 1>(2, 0, 1);
  checkMapping<float, 1>(1, 2, 0);
  // Every channel mapped, samples side by side: blocks transposed at once.
  checkMapping<short, 1>(1, 0, 2, false);
  checkMapping<float, 1>(1, 0, 2, false);
  checkMapping<short, 2>(2, 0, 1, false);
  checkMapping<float, 2>(1, 0, 2, false);
  // Most output channels beyond the map: whole blocks of zeros.
  checkMapping<float, 1>(1, 0, 2, false, 4);
  checkMapping<short, 2>(1, 0, 2, false, 2);
  // As many channels as the widest registers transpose at once, and more:
  // 75 = 2 x 32 + 8 + 3 = 4 x 16 + 8 + 3 for 16-bit elements; zero channels
  // inside such groups, and whole groups of them.
  checkMapping<short, 1>(1, 0, 2, true, 75, 75);
  checkMapping<short, 1>(1, 0, 2, false, 20, 75);
  checkMapping<float, 1>(1, 0, 2, true, 75, 75);
  checkMapping<short, 2>(1, 0, 2, true, 40, 75);
  checkMapping<float, 2>(1, 0, 2, true, 75, 75);
}

}  // namespace
}  // namespace Valdoran::US::GPU
