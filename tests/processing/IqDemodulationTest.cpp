/*
 * Checks IqDemodulation on both an OpenGL and a CPU path, chosen per parametrised instance through
 * a PathScope. The input lines are synthetic cosines at 5 MHz sampled at 40 MHz, both given in
 * MHz, with a phase that depends on column and slice. Away from the line ends, the correct IQ is
 * therefore the constant amplitude x tap sum x e^(j phase). Other tests compare the output with
 * the GPU demodulator sample for sample. They also check that invalid samples (NaN, or marked by a
 * mask) stay invalid without disturbing valid ones, and that saturated 16-bit IQ stays valid
 * through log compression. Finally they check when the inspected filter, resampler and
 * mixing-signal stages are kept or rebuilt, and which arguments are refused.
 */
#include "processing/IqDemodulation.h"

#include "ProcessingTestSupport.h"

#include "gpu/IqDemodulation.h"
#include "host/gl/GlImage.h"
#include "host/image/IntensityMask.h"
#include "processing/LogCompressionAlgorithm.h"
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace Valdoran::US {
namespace {

namespace Support = ::Valdoran::US::Test;
using Support::elementsOf;
using Support::Path;

// The frequencies are in MHz; at 5 / 40, one period of the tone spans 8 samples.
constexpr double kIqSamplingMHz = 40.0;  // MHz, as envelope detection passes them
constexpr double kIqPulseMHz = 5.0;
constexpr double kIqPi = 3.14159265358979323846;

/// Radio-frequency lines A cos(2 pi f0 s / fs + phase(x, z)), the phase
/// differing per column and slice.
double phase(int x, int z) { return 0.4 * x - 0.9 * z; }

// The image is single-channel, with a row spacing of 0.02, so decimation by d gives 0.02 d. Values
// are rounded to integers even for float, so the float and Short images hold the same numbers.
std::shared_ptr<SharedImage> toneImage(Eigen::Vector3i const& size, float amplitude,
                                       PixelType type = PixelType::Float) {
  ImageDescriptor d(type, size, 1);
  d.setSpacing(Eigen::Vector3d(0.3, 0.02, 1.0));
  auto image = std::make_shared<SharedImage>(d);
  MemImage& memory = *image->mem();
  Utils::visitPixelType(
      type,
      [&](auto tag) {
        using T = decltype(tag);
        auto* elements = static_cast<T*>(memory.data());
        for (int z = 0; z < size.z(); ++z)
          for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
              elements[d.index(x, y, z)] =
                  static_cast<T>(std::lround(amplitude * std::cos(2.0 * kIqPi * kIqPulseMHz * y / kIqSamplingMHz + phase(x, z))));
      },
      [] {});
  image->setDirtyMem();
  return image;
}

// Sums taps built from the same sampling frequency, pulse frequency and 101 taps as the
// demodulation. This sum is the factor that a constant IQ value is scaled by.
double iqTapSum() {
  auto const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, kIqSamplingMHz, 0.0f, kIqPulseMHz, 101, 1);
  double sum = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) sum += taps.pointer()[i];
  return sum;
}

class IqDemodulationPaths : public ::testing::TestWithParam<Path> {
 protected:
  Support::PathScope scope{GetParam()};
  IqDemodulation demodulation;
};

/// A tone at f0 becomes the constant A e^(j phase) times the tap sum away
/// from the line ends, for a single line and for a frame of lines.
TEST_P(IqDemodulationPaths, AToneAtTheDemodulationFrequencyBecomesAConstantEnvelope) {
  float const amplitude = 1000.0f;
  double const gain = amplitude * iqTapSum();
  for (Eigen::Vector3i const& size : {Eigen::Vector3i(1, 400, 1), Eigen::Vector3i(6, 400, 3)}) {
    auto const image = toneImage(size, amplitude);
    // Decimation 2: 400 rows become 200, and the row spacing grows from 0.02 to 0.04.
    auto const iq = demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 2, 1.0, 101);
    ASSERT_TRUE(iq);
    // Only on the GPU path does the result hold an OpenGL representation, which shows that no
    // stage fell back to memory.
    EXPECT_EQ(iq->currentRepresentation<GlImage>() != nullptr, GetParam() == Path::Gpu) << "every stage in OpenGL";
    ImageDescriptor const d = iq->descriptor();
    ASSERT_EQ(d.channels(), 2);
    ASSERT_EQ(d.dimensions(), Eigen::Vector3i(size.x(), 200, size.z()));
    EXPECT_DOUBLE_EQ(d.spacing().y(), 0.04);
    std::vector<float> const values = elementsOf<float>(*iq);
    for (int z = 0; z < size.z(); ++z)
      for (int x = 0; x < size.x(); ++x)
        for (int y = 30; y < 170; ++y) {
          ASSERT_NEAR(values[d.index(x, y, z, 0)], gain * std::cos(phase(x, z)), 2.0) << x << "," << y << "," << z;
          ASSERT_NEAR(values[d.index(x, y, z, 1)], gain * std::sin(phase(x, z)), 2.0) << x << "," << y << "," << z;
        }
  }
}

/// The OpenGL/CPU demodulation and the GPU demodulator keep the same
/// samples and agree on every value, line ends included.
TEST_P(IqDemodulationPaths, AgreesWithTheGpuDemodulatorSampleForSample) {
  // 301 rows at decimation 3 give 101 output rows, not 100, so the last partial group still yields
  // a sample.
  for (Eigen::Vector3i const& size : {Eigen::Vector3i(1, 301, 1), Eigen::Vector3i(5, 301, 2)}) {
    auto const image = toneImage(size, 800.0f);
    auto const ours = demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 3, 1.0, 101);
    // The GPU demodulator also takes the fast-time axis, here 1.
    auto const reference = GPU::IqDemodulation().demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 3, 1, 1.0, 101);
    ASSERT_TRUE(ours && reference);
    ASSERT_EQ(ours->descriptor().dimensions(), reference->descriptor().dimensions());
    EXPECT_EQ(ours->descriptor().height(), 101);
    std::vector<float> const a = elementsOf<float>(*ours);
    std::vector<float> const b = elementsOf<float>(*reference);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 0.05) << i;
  }
}

TEST_P(IqDemodulationPaths, ShortLinesGiveShortIqLikeTheGpuDemodulator) {
  // A Short input with amplitude 20000. Both demodulators must return Short and agree within one
  // unit.
  auto const image = toneImage({4, 120, 1}, 20000.0f, PixelType::Short);
  auto const ours = demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101);
  auto const reference = GPU::IqDemodulation().demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1, 1.0, 101);
  ASSERT_TRUE(ours && reference);
  EXPECT_EQ(ours->descriptor().pixelType(), PixelType::Short);
  std::vector<short> const a = elementsOf<short>(*ours);
  std::vector<short> const b = elementsOf<short>(*reference);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1) << i;
}

/// Inputs with axes of size 1 read the mixing signal through a view of
/// another shape; the result has the input's shape all the same.
TEST_P(IqDemodulationPaths, LinesAlongOtherAxesOfSizeOneKeepTheirShape) {
  double const gain = 500.0 * iqTapSum();
  // One case has a width of 1 and the other a slice count of 1. The output keeps each shape
  // exactly.
  for (Eigen::Vector3i const& size : {Eigen::Vector3i(1, 200, 4), Eigen::Vector3i(3, 200, 1)}) {
    auto const image = toneImage(size, 500.0f);
    auto const iq = demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101);
    ASSERT_TRUE(iq);
    ImageDescriptor const d = iq->descriptor();
    ASSERT_EQ(d.dimensions(), size);
    std::vector<float> const values = elementsOf<float>(*iq);
    for (int z = 0; z < size.z(); ++z)
      for (int x = 0; x < size.x(); ++x) {
        // Row 100 is the middle of 200 rows, far from either end.
        EXPECT_NEAR(values[d.index(x, 100, z, 0)], gain * std::cos(phase(x, z)), 2.0) << x << "," << z;
        EXPECT_NEAR(values[d.index(x, 100, z, 1)], gain * std::sin(phase(x, z)), 2.0) << x << "," << z;
      }
  }
}

/// `image` with the value `v` in its rows before `rows`.
template <typename T>
void fillFirstRows(SharedImage& image, int rows, T v) {
  MemImage& memory = *image.mem();
  ImageDescriptor const& d = memory.descriptor();
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < d.width(); ++x) static_cast<T*>(memory.data())[d.index(x, y, z)] = v;
  image.setDirtyMem();
}

/// The first rows of a beamformed image that no echo reaches are invalid:
/// they enter the low-pass as zeros, so that every valid sample keeps the
/// value it has when they are zeros, and only they are invalid afterwards.
/// NaN marks them in float images; a mask marks them in any image, and the
/// IQ image then carries a mask of its own.
TEST_P(IqDemodulationPaths, InvalidSamplesAreFilteredAsZerosAndStayInvalid) {
  struct Case {
    PixelType type;
    bool masked;
  };
  float const nan = std::numeric_limits<float>::quiet_NaN();
  int const invalidRows = 41;
  // Float without a mask marks invalid samples by NaN. Float and Short with a mask mark them by
  // the mask's invalid value: NaN, or -32768.
  for (Case const c : {Case{PixelType::Float, false}, Case{PixelType::Float, true}, Case{PixelType::Short, true}}) {
    bool const isFloat = c.type == PixelType::Float;
    float const invalid = isFloat ? nan : -32768.0f;
    auto const withInvalid = toneImage({3, 300, 2}, 1000.0f, c.type);
    // The reference holds zeros where the other image has invalid samples, so valid outputs must
    // match it exactly.
    auto const withZeros = toneImage({3, 300, 2}, 1000.0f, c.type);
    if (isFloat) {
      fillFirstRows<float>(*withInvalid, invalidRows, nan);
      fillFirstRows<float>(*withZeros, invalidRows, 0.0f);
    } else {
      fillFirstRows<short>(*withInvalid, invalidRows, -32768);
      fillFirstRows<short>(*withZeros, invalidRows, 0);
    }
    if (c.masked)
      for (auto const& image : {withInvalid, withZeros}) image->setMask(std::make_shared<IntensityMask>(c.type, invalid));

    for (int decimation : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << Utils::pixelTypeName(c.type) << (c.masked ? " masked" : "")
                                        << ", decimation " << decimation);
      auto const iq = demodulation.demodulate(*withInvalid, kIqSamplingMHz, kIqPulseMHz, decimation, 1.0, 101);
      auto const reference = demodulation.demodulate(*withZeros, kIqSamplingMHz, kIqPulseMHz, decimation, 1.0, 101);
      ASSERT_TRUE(iq && reference);
      ImageDescriptor const d = iq->descriptor();
      ASSERT_EQ(d.height(), 300 / decimation);
      auto const* mask = dynamic_cast<IntensityMask const*>(iq->mask().get());
      // The result carries a mask only when the input had one, with the same pixel type and
      // invalid value.
      EXPECT_EQ(mask != nullptr, c.masked);
      if (mask) {
        EXPECT_EQ(mask->pixelType(), c.type);
        EXPECT_EQ(std::isnan(mask->invalidValue()), isFloat);
        if (!isFloat) {
          EXPECT_EQ(mask->invalidValue(), -32768.0f);
        }
      }
      MemImage const& values = *iq->mem();
      MemImage const& expected = *reference->mem();
      for (int z = 0; z < d.slices(); ++z)
        for (int y = 0; y < d.height(); ++y)
          for (int x = 0; x < d.width(); ++x)
            for (int k = 0; k < 2; ++k) {
              double const v = values.valueAsDouble(x, y, z, k);
              // An output row is invalid when its first input row is. At decimation 2, rows 0 to
              // 20 are invalid (20 x 2 = 40 < 41) and row 21 is valid (42).
              if (y * decimation < invalidRows) {
                ASSERT_TRUE(isFloat ? std::isnan(v) : v == -32768.0) << x << "," << y << "," << z << ": " << v;
              } else {
                ASSERT_TRUE(std::isfinite(v)) << x << "," << y << "," << z;
                ASSERT_EQ(v, expected.valueAsDouble(x, y, z, k)) << x << "," << y << "," << z;
              }
            }
    }
  }
}

/// Full-scale square waves at f0 (echoes of the brightest scatterers in a
/// 16-bit beamformed image): their fundamental is 4/pi times the full scale,
/// so the low-pass saturates some IQ samples. None of these valid samples may
/// become -32768, the invalid value, or the log compression would show the
/// brightest echoes as the darkest (invalid) display value.
TEST_P(IqDemodulationPaths, SaturatedShortIqOfValidSamplesStaysValidAndBrightest) {
  ImageDescriptor d(PixelType::Short, Eigen::Vector3i(8, 200, 1), 1);
  d.setSpacing(Eigen::Vector3d(0.3, 0.02, 1.0));
  auto const image = std::make_shared<SharedImage>(d);
  auto* elements = static_cast<short*>(image->mem()->data());
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x)
      elements[d.index(x, y, 0)] = std::cos(2.0 * kIqPi * kIqPulseMHz * y / kIqSamplingMHz + phase(x, 0)) >= 0.0 ? 32767 : -32767;
  image->setDirtyMem();
  image->setMask(std::make_shared<IntensityMask>(PixelType::Short, -32768.0f));

  auto const iq = demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101);
  ASSERT_TRUE(iq && iq->mask());
  ImageDescriptor const out = iq->descriptor();
  ASSERT_EQ(out.pixelType(), PixelType::Short);
  MemImage const& values = *iq->mem();
  int saturated = 0;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      float const sample[2] = {static_cast<float>(values.valueAsDouble(x, y, 0, 0)),
                               static_cast<float>(values.valueAsDouble(x, y, 0, 1))};
      // Every sample, clipped ones included, must count as valid under the result's mask.
      ASSERT_GT(iq->mask()->maskValue(x, y, 0, sample), 0) << x << "," << y << ": " << sample[0];
      for (float v : sample) {
        // Clipping stops at -32767, so no sample reaches the invalid value -32768.
        ASSERT_GE(v, -32767.0f) << x << "," << y;
        if (std::fabs(v) == 32767.0f) ++saturated;
      }
    }
  EXPECT_GT(saturated, 0) << "the square waves reach the 16-bit limits";

  auto const display = LogCompressionAlgorithm::logCompression(*iq, {40.0, 32767.0, true});
  ASSERT_TRUE(display);
  std::vector<unsigned char> const shown = elementsOf<unsigned char>(*display);
  // After log compression, no valid sample is shown as 0, and the brightest reach 255.
  EXPECT_GT(*std::min_element(shown.begin(), shown.end()), 0) << "no valid sample is shown as invalid";
  EXPECT_EQ(*std::max_element(shown.begin(), shown.end()), 255);
}

// Runs each parametrised test once on the GPU path and once on the CPU path, naming each by its
// path.
INSTANTIATE_TEST_SUITE_P(BothPaths, IqDemodulationPaths, ::testing::Values(Path::Gpu, Path::Cpu), Support::pathName);

TEST(IqDemodulation, TheStagesAreKeptUntilASettingOrTheHeightChanges) {
  IqDemodulation demodulation;
  // No stage exists before the first demodulation.
  EXPECT_FALSE(demodulation.filter());
  auto const image = toneImage({2, 100, 1}, 100.0f);
  ASSERT_TRUE(demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101));
  auto const* filter = demodulation.filter();
  auto const* resampler = demodulation.resampler();
  auto const* signal = demodulation.mixingSignal();
  ASSERT_TRUE(filter && resampler && signal);
  // The mixing signal is one line of the input's height with two channels, so it depends only on
  // the height.
  EXPECT_EQ(signal->descriptor().dimensions(), Eigen::Vector3i(1, 100, 1));
  EXPECT_EQ(signal->descriptor().channels(), 2);

  // Another width, depth or decimation rebuilds nothing.
  auto const decimated = demodulation.demodulate(*toneImage({5, 100, 2}, 100.0f), kIqSamplingMHz, kIqPulseMHz, 4, 1.0, 101);
  ASSERT_TRUE(decimated);
  // Decimation 4 gives a row spacing of 0.02 x 4 = 0.08 while reusing all three stages.
  EXPECT_DOUBLE_EQ(decimated->descriptor().spacing().y(), 0.08);
  EXPECT_EQ(demodulation.filter(), filter);
  EXPECT_EQ(demodulation.resampler(), resampler);
  EXPECT_EQ(demodulation.mixingSignal(), signal);

  ASSERT_TRUE(demodulation.demodulate(*toneImage({2, 90, 1}, 100.0f), kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101));
  // A height of 90 rebuilds the mixing signal to 90 rows.
  EXPECT_EQ(demodulation.mixingSignal()->descriptor().height(), 90);

  // An even tap count is refused before the stages are touched.
  auto const* kept = demodulation.filter();
  // 100 taps is even and throws before any stage changes: the filter and the 90-row signal remain.
  EXPECT_THROW(demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 100), std::invalid_argument);
  EXPECT_EQ(demodulation.filter(), kept);
  EXPECT_EQ(demodulation.mixingSignal()->descriptor().height(), 90);
}

TEST(IqDemodulation, RefusesDecimationsBelowOne) {
  IqDemodulation demodulation;
  auto const image = toneImage({1, 50, 1}, 100.0f);
  // Zero and a negative value are both refused with the same message.
  for (int d : {0, -2}) {
    try {
      demodulation.demodulate(*image, kIqSamplingMHz, kIqPulseMHz, d, 1.0, 101);
      FAIL() << "decimation " << d << " was accepted";
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), "Decimation factor must be positive");
    }
  }
}

TEST(IqDemodulation, ADemodulationFrequencyOfZeroCutsEverythingOff) {
  IqDemodulation demodulation;
  // With a demodulation frequency of 0, every IQ value is exactly zero.
  auto const iq = demodulation.demodulate(*toneImage({2, 60, 1}, 100.0f), kIqSamplingMHz, 0.0, 1, 1.0, 101);
  ASSERT_TRUE(iq);
  for (float v : elementsOf<float>(*iq)) EXPECT_EQ(v, 0.0f);
}

TEST(IqDemodulation, OnlyChannelZeroOfAnInputIsDemodulated) {
  // Runs on the CPU path only, where the second channel is written directly.
  Support::PathScope scope(Path::Cpu);
  auto const line = toneImage({1, 80, 1}, 100.0f);
  TypedImage<float> two(ImageDescriptor(PixelType::Float, {1, 80, 1}, 2));
  auto const values = elementsOf<float>(*line);
  for (int y = 0; y < 80; ++y) {
    two.at(0, y, 0, 0) = values[static_cast<std::size_t>(y)];
    // Channel 1 holds a constant that must have no effect on the result.
    two.at(0, y, 0, 1) = 12345.0f;
  }
  IqDemodulation demodulation;
  auto const fromOne = demodulation.demodulate(*line, kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101);
  auto const fromTwo = demodulation.demodulate(SharedImage(std::move(two)), kIqSamplingMHz, kIqPulseMHz, 1, 1.0, 101);
  ASSERT_TRUE(fromOne && fromTwo);
  EXPECT_EQ(fromTwo->descriptor().channels(), 2);
  // A two-channel input still gives two-channel IQ, equal to the IQ of channel 0 alone.
  EXPECT_EQ(elementsOf<float>(*fromOne), elementsOf<float>(*fromTwo));
}

}  // namespace
}  // namespace Valdoran::US
