#include "gpu/IqDemodulation.h"

#include "host/cuda/DeviceBufferImage.h"
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Valdoran::US::GPU {
namespace {

// An Image whose toMem yields null, so demodulate finds no host pixels to read; the refusal test
// expects a null result from it, not a throw.
class UnreadableIqImage : public Image {
 public:
  using Image::Image;
  std::shared_ptr<MemImage> toMem() const override { return nullptr; }
};

// The spacing differs on each axis, so a test scaling one axis's spacing can tell which axis
// changed. `type` may differ from T; HalfFloat over float memory is used this way.
template <typename T>
std::shared_ptr<SharedImage> image(Eigen::Vector3i const& size, PixelType type = Utils::pixelTypeId<T>(),
                                   int channels = 1) {
  ImageDescriptor d(type, size, channels);
  d.setSpacing(Eigen::Vector3d(0.3, 0.025, 2.0));
  auto memory = std::make_shared<TypedImage<T>>(d);
  return std::make_shared<SharedImage>(std::static_pointer_cast<MemImage>(memory));
}

template <typename T>
TypedImage<T>& memoryOf(SharedImage& image) {
  // The reference dynamic_cast throws std::bad_cast if the memory is not a TypedImage<T>.
  return dynamic_cast<TypedImage<T>&>(*image.mem());
}

// Only std::invalid_argument is caught; any other exception propagates and fails the test.
std::string invalidArgumentText(std::function<void()> const& f) {
  try {
    f();
  } catch (std::invalid_argument const& e) {
    return e.what();
  }
  return "no exception";
}

TEST(IqDemodulationTest, ChecksTheAxisBeforeTheDecimation) {
  IqDemodulation demodulation;
  auto input = image<float>({10, 1, 1});
  // With axis 3 or -1 even decimation 0 reports "Invalid axis", so the axis is checked first.
  for (int axis : {3, -1})
    for (int d : {0, 2})
      EXPECT_EQ(invalidArgumentText([&] { demodulation.demodulate(*input, 40e6, 5e6, d, axis, 1.0, 11); }),
                "Invalid axis");
  for (int d : {0, -3})
    EXPECT_EQ(invalidArgumentText([&] { demodulation.demodulate(*input, 40e6, 5e6, d, 0, 1.0, 11); }),
              "Decimation factor must be positive");
  // No call above succeeded, so nothing is designed yet.
  EXPECT_TRUE(demodulation.needsRebuild(10, 2, 40e6, 5e6, 1.0, 11));
}

TEST(IqDemodulationTest, OutputDescriptorIsDecimatedAlongTheAxis) {
  // The length is rounded up: 10 / 3 gives 4, and 10 / 25 gives 1, never 0.
  EXPECT_EQ(getDecimatedLength(10, 3), 4);
  EXPECT_EQ(getDecimatedLength(10, 1), 10);
  EXPECT_EQ(getDecimatedLength(10, 25), 1);
  EXPECT_EQ(getDecimatedLength(4096, 4), 1024);

  IqDemodulation demodulation;
  for (int axis = 0; axis < 3; ++axis) {
    Eigen::Vector3i size(4, 5, 6);
    size[axis] = 10;
    auto input = image<float>(size);
    input->setModality(4);
    for (int d : {1, 3}) {
      auto result = demodulation.demodulate(*input, 40e6, 5e6, d, axis, 1.0, 11);
      ASSERT_TRUE(result);
      ImageDescriptor const out = result->descriptor();
      ImageDescriptor const in = input->descriptor();
      Eigen::Vector3i expectedSize = size;
      // Length 10 decimated by 3 gives 4, and the spacing on that axis grows by the factor, e.g.
      // 0.025 * 3 = 0.075 on axis 1.
      expectedSize[axis] = d == 1 ? 10 : 4;
      Eigen::Vector3d expectedSpacing = in.spacing();
      expectedSpacing[axis] *= d;
      EXPECT_EQ(out.dimensions(), expectedSize);
      EXPECT_EQ(out.spacing(), expectedSpacing);
      EXPECT_EQ(out.channels(), 2);
      EXPECT_EQ(out.pixelType(), PixelType::Float);
      EXPECT_EQ(out.shift(), in.shift());
      EXPECT_EQ(out.scale(), in.scale());
      EXPECT_EQ(result->modality(), 4);
      EXPECT_TRUE(result->currentRepresentation<CUDA::DeviceBufferImage>());
    }
  }
}

// The design is keyed on the length along the axis, the decimation, both frequencies, the sixth
// scalar and the filter length; other dimensions are not part of it.
TEST(IqDemodulationTest, DesignsTheSignalsOnlyWhenAKeyChanges) {
  IqDemodulation demodulation;
  auto frame = image<float>({8, 64, 2});
  ASSERT_TRUE(demodulation.demodulate(*frame, 40e6, 5e6, 2, 1, 1.0, 21));
  EXPECT_FALSE(demodulation.needsRebuild(64, 2, 40e6, 5e6, 1.0, 21));
  // Another frame of the same length along the axis reuses the design.
  auto wider = image<float>({16, 64, 1});
  ASSERT_TRUE(demodulation.demodulate(*wider, 40e6, 5e6, 2, 1, 1.0, 21));
  EXPECT_FALSE(demodulation.needsRebuild(64, 2, 40e6, 5e6, 1.0, 21));

  EXPECT_TRUE(demodulation.needsRebuild(65, 2, 40e6, 5e6, 1.0, 21));
  EXPECT_TRUE(demodulation.needsRebuild(64, 4, 40e6, 5e6, 1.0, 21));
  EXPECT_TRUE(demodulation.needsRebuild(64, 2, 30e6, 5e6, 1.0, 21));
  EXPECT_TRUE(demodulation.needsRebuild(64, 2, 40e6, 4e6, 1.0, 21));
  EXPECT_TRUE(demodulation.needsRebuild(64, 2, 40e6, 5e6, 0.5, 21));
  EXPECT_TRUE(demodulation.needsRebuild(64, 2, 40e6, 5e6, 1.0, 23));
  // A NaN sampling frequency is expected to count as a change even with every other key equal.
  EXPECT_TRUE(demodulation.needsRebuild(64, 2, std::nan(""), 5e6, 1.0, 21));
}

// The rejected even length leaves the stored 101-tap design in place, so the next valid call still
// matches it.
TEST(IqDemodulationTest, EvenFilterLengthThrowsAndKeepsThePreviousDesign) {
  IqDemodulation demodulation;
  auto frame = image<float>({4, 256, 1});
  ASSERT_TRUE(demodulation.demodulate(*frame, 40e6, 5e6, 1, 1, 1.0, 101));
  EXPECT_EQ(invalidArgumentText([&] { demodulation.demodulate(*frame, 40e6, 5e6, 1, 1, 1.0, 100); }),
            "Even filter length is not supported. Given length: 100");
  EXPECT_FALSE(demodulation.needsRebuild(256, 1, 40e6, 5e6, 1.0, 101));
  EXPECT_TRUE(demodulation.demodulate(*frame, 40e6, 5e6, 1, 1, 1.0, 101));
}

TEST(IqDemodulationTest, CosineAtTheDemodulationFrequencyBecomesTheTapSumInPhase) {
  double const fs = 40e6, f0 = 5e6, amplitude = 1000.0;
  int const n = 2048;
  auto input = image<float>({3, n, 1});
  auto& samples = memoryOf<float>(*input);
  for (int s = 0; s < n; ++s)
    for (int x = 0; x < 3; ++x) samples.at(x, s) = static_cast<float>(amplitude * std::cos(2.0 * M_PI * f0 * s / fs));
  auto result = IqDemodulation().demodulate(*input, fs, f0, 4, 1, 1.0, 101);
  ASSERT_TRUE(result);
  // The same low-pass the test expects demodulate to use: 101 taps, 40 MHz sampling, 5 MHz cutoff.
  auto const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, 40e6f, 0.0f, 5e6f, 101, 0);
  double tapSum = 0.0;
  for (std::size_t j = 0; j < taps.size(); ++j) tapSum += taps.pointer()[j];
  auto& iq = memoryOf<float>(*result);
  // With decimation 4 there are 512 outputs. The first and last 20 are skipped, where the filter
  // window runs past the record; the tolerance of 2e-3 * 1000 is 2.
  for (int i = 20; i < n / 4 - 20; i += 17)
    for (int x = 0; x < 3; ++x) {
      EXPECT_NEAR(iq.at(x, i, 0, 0), amplitude * tapSum, 2e-3 * amplitude) << i;
      EXPECT_NEAR(iq.at(x, i, 0, 1), 0.0, 2e-3 * amplitude) << i;
    }
}

TEST(IqDemodulationTest, SixteenBitInputGivesRoundedAndLimitedSixteenBitIq) {
  double const fs = 40e6, f0 = 5e6;
  int const n = 512;
  auto input = image<short>({n, 1, 1});
  auto& samples = memoryOf<short>(*input);
  for (int s = 0; s < n; ++s)
    samples.at(s, 0) = static_cast<short>(std::lround(30000.0 * std::cos(2.0 * M_PI * f0 * s / fs)));
  // Decimation 2 along axis 0 with 31 taps, so there are 256 outputs, checked from 20 to 235.
  auto result = IqDemodulation().demodulate(*input, fs, f0, 2, 0, 1.0, 31);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->descriptor().pixelType(), PixelType::Short);
  EXPECT_EQ(result->descriptor().channels(), 2);
  auto& iq = memoryOf<short>(*result);
  // 2 * 30000 * cos^2 low-passed leaves 30000 times the tap sum.
  auto const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, 40e6f, 0.0f, 5e6f, 31, 0);
  double tapSum = 0.0;
  for (std::size_t j = 0; j < taps.size(); ++j) tapSum += taps.pointer()[j];
  for (int i = 20; i < n / 2 - 20; ++i) {
    EXPECT_NEAR(iq.at(i, 0, 0, 0), 30000.0 * tapSum, 150.0) << i;
    EXPECT_NEAR(iq.at(i, 0, 0, 1), 0, 150) << i;
  }

  // A constant at full scale, mixed at a frequency near 0 (mixer about 2)
  // and low-passed with about unit gain, gives about 65534: stored as 32767.
  auto flat = image<short>({n, 1, 1});
  for (int s = 0; s < n; ++s) memoryOf<short>(*flat).at(s, 0) = 32767;
  auto saturated = IqDemodulation().demodulate(*flat, fs, 1.0, 1, 0, 4e6, 31);
  ASSERT_TRUE(saturated);
  // The largest short shows the value is limited, not wrapped to a negative number.
  EXPECT_EQ(memoryOf<short>(*saturated).at(n / 2, 0, 0, 0), 32767);
  EXPECT_NEAR(memoryOf<short>(*saturated).at(n / 2, 0, 0, 1), 0, 5);
}

// Unsigned char, double, two-channel float and unreadable input each give a null result.
TEST(IqDemodulationTest, RefusesInputThatNoKernelServes) {
  IqDemodulation demodulation;
  EXPECT_FALSE(demodulation.demodulate(*image<unsigned char>({16, 1, 1}), 40e6, 5e6, 1, 0, 1.0, 11));
  EXPECT_FALSE(demodulation.demodulate(*image<double>({16, 1, 1}), 40e6, 5e6, 1, 0, 1.0, 11));
  EXPECT_FALSE(demodulation.demodulate(*image<float>({16, 1, 1}, PixelType::Float, 2), 40e6, 5e6, 1, 0, 1.0, 11));
  ImageDescriptor const d(PixelType::Float, Eigen::Vector3i(16, 1, 1));
  SharedImage unreadable(std::shared_ptr<Image>(std::make_shared<UnreadableIqImage>(d)));
  EXPECT_FALSE(demodulation.demodulate(unreadable, 40e6, 5e6, 1, 0, 1.0, 11));
}

TEST(IqDemodulationTest, HalfFloatInputIsServedAsFloat) {
  auto input = image<float>({32, 1, 1}, PixelType::HalfFloat);
  for (int s = 0; s < 32; ++s) memoryOf<float>(*input).at(s, 0) = 1.0f;
  // One tap of weight 2 f0 / fs = 0.5; the mixer at sample 2i is 2 cos(pi i).
  auto result = IqDemodulation().demodulate(*input, 4.0, 1.0, 2, 0, 1.0, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->descriptor().pixelType(), PixelType::HalfFloat);
  EXPECT_EQ(result->descriptor().width(), 16);
  auto& iq = memoryOf<float>(*result);
  for (int i = 0; i < 16; ++i) {
    // Output i reads input sample 2i, whose phase is 2 pi * 1 * 2i / 4 = pi i. The value is 1 * 2
    // cos(pi i) * 0.5, which is +1 for even i and -1 for odd i.
    EXPECT_NEAR(iq.at(i, 0, 0, 0), i % 2 ? -1.0f : 1.0f, 1e-5f) << i;
    EXPECT_NEAR(iq.at(i, 0, 0, 1), 0.0f, 1e-5f) << i;
  }
}

// Move construction and move assignment both carry the stored design to the destination, which
// needs no rebuild for the same keys.
TEST(IqDemodulationTest, MovedFromObjectsStartAfresh) {
  IqDemodulation first;
  ASSERT_TRUE(first.demodulate(*image<float>({32, 1, 1}), 40e6, 5e6, 1, 0, 1.0, 11));
  IqDemodulation second(std::move(first));
  EXPECT_FALSE(second.needsRebuild(32, 1, 40e6, 5e6, 1.0, 11));
  IqDemodulation third;
  third = std::move(second);
  EXPECT_FALSE(third.needsRebuild(32, 1, 40e6, 5e6, 1.0, 11));
}

}  // namespace
}  // namespace Valdoran::US::GPU
