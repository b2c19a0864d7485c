/*
 * Checks log compression of ultrasound images on both the OpenGL and the CPU evaluation paths, and
 * checks the algorithm that applies it frame by frame. The free function logCompression turns
 * amplitudes into decibels relative to a reference amplitude, clamped to minus the dynamic range
 * up to 0, and can also scale them to 8-bit display values. It takes either one channel of
 * amplitudes or two-channel in-phase and quadrature pairs, which it reduces to their magnitude.
 * Parameterised tests run each case under a PathScope for one path or the other. A fixture builds
 * a three-frame, two-channel set with frame-geometry components to drive compute, processImage,
 * progress, cancellation and error handling, and factory tests check which inputs createCompatible
 * accepts.
 */
#include "processing/LogCompressionAlgorithm.h"

#include "ProcessingTestSupport.h"

#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/image/IntensityMask.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

namespace Support = ::Valdoran::US::Test;
using Support::elementsOf;
using Support::floatImage;
using Support::Path;
using Parameters = LogCompressionAlgorithm::Parameters;

// Quiet NaN marks table cells where the masked output must be not-a-number, and below it also
// serves as a dynamic range and a reference amplitude that are not numbers.
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

/// One-channel amplitudes and what each variant makes of them (DR 50 dB,
/// reference 1). The mask marks the value 7 invalid.
struct Expected {
  float amplitude;
  float decibels;
  // Expected decibels when the input carries the mask; NaN for the value the mask flags.
  float maskedDecibels;
  // Display value without the mask, consistent with rounding (dB + 50) * 255 / 50: -20 dB gives 30
  // * 5.1 = 153.
  int display;
  // Display value with the mask, consistent with mapping -50..0 dB onto 1..255 and keeping 0 for
  // invalid pixels: -40 dB gives 1 + 10 * 254 / 50 = 51.8, rounded to 52, against 51 without the
  // mask.
  int maskedDisplay;
};

// Rows cover clamping at both ends (0 gives -50 dB, and 2 gives 0 dB rather than +6 dB), a
// negative amplitude taken by its magnitude (-0.1 matches 0.1 at -20 dB), and the value 7, which
// is 0 dB unmasked but NaN or display 0 when masked.
std::vector<Expected> const kTable = {
    {0.0f, -50.0f, -50.0f, 0, 1},     {1.0f, 0.0f, 0.0f, 255, 255},       {2.0f, 0.0f, 0.0f, 255, 255},
    {-0.1f, -20.0f, -20.0f, 153, 153}, {0.1f, -20.0f, -20.0f, 153, 153},   {0.01f, -40.0f, -40.0f, 51, 52},
    {7.0f, 0.0f, kNan, 255, 0},
};

// Builds a 7x1x1 one-channel float image from the table's amplitudes in row order, so element i
// pairs with kTable[i]. Modality 7 lets the tests check that the modality reaches the output, and
// the optional mask flags the amplitude 7.0 as invalid.
std::shared_ptr<SharedImage> tableImage(bool masked) {
  std::vector<float> values;
  for (auto const& row : kTable) values.push_back(row.amplitude);
  auto image = floatImage({static_cast<int>(values.size()), 1, 1}, 1, values);
  image->setModality(7);
  if (masked) image->setMask(std::make_shared<IntensityMask>(PixelType::Float, 7.0f));
  return image;
}

// Runs each test once per evaluation path. The scope member is built before the test body, so
// every call in the test holds the OpenGL context and, for Path::Cpu, stays off the GPU.
class LogCompressionPaths : public ::testing::TestWithParam<Path> {
 protected:
  Support::PathScope scope{GetParam()};
};

TEST_P(LogCompressionPaths, DecibelsOfOneChannelAmplitudesWithAndWithoutMask) {
  for (bool masked : {false, true}) {
    auto const image = tableImage(masked);
    auto const result = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 1.0, false});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->descriptor().pixelType(), PixelType::Float);
    std::vector<float> const values = elementsOf<float>(*result);
    for (std::size_t i = 0; i < kTable.size(); ++i) {
      float const want = masked ? kTable[i].maskedDecibels : kTable[i].decibels;
      // NaN is never near anything, so masked cells are checked with isnan instead of EXPECT_NEAR.
      if (std::isnan(want))
        EXPECT_TRUE(std::isnan(values[i])) << kTable[i].amplitude;
      else
        EXPECT_NEAR(values[i], want, 1e-4) << kTable[i].amplitude << (masked ? " masked" : "");
    }
    // The output carries a mask only when the input had one, and its invalid value becomes NaN,
    // which is what masked pixels turn into.
    auto const* mask = dynamic_cast<IntensityMask const*>(result->mask().get());
    EXPECT_EQ(mask != nullptr, masked);
    if (mask) {
      EXPECT_TRUE(std::isnan(mask->invalidValue()));
    }
  }
}

TEST_P(LogCompressionPaths, DisplayValuesOfOneChannelAmplitudesWithAndWithoutMask) {
  for (bool masked : {false, true}) {
    auto const image = tableImage(masked);
    auto const result = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 1.0, true});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->descriptor().pixelType(), PixelType::UChar);
    std::vector<unsigned char> const values = elementsOf<unsigned char>(*result);
    for (std::size_t i = 0; i < kTable.size(); ++i)
      EXPECT_EQ(values[i], masked ? kTable[i].maskedDisplay : kTable[i].display)
          << kTable[i].amplitude << (masked ? " masked" : "");
    // In display mode the mask switches to 8-bit pixels with invalid value 0, the single display
    // value that masked pixels take.
    auto const* mask = dynamic_cast<IntensityMask const*>(result->mask().get());
    ASSERT_EQ(mask != nullptr, masked);
    if (mask) {
      EXPECT_EQ(mask->invalidValue(), 0.0f);
      EXPECT_EQ(mask->pixelType(), PixelType::UChar);
    }
  }
}

TEST_P(LogCompressionPaths, TwoChannelsAreTakenAsInPhaseAndQuadrature) {
  // Two pixels of interleaved pairs: (0.3, 0.4) has magnitude 0.5, and 20 * log10(0.5) = -6.0206
  // dB; (3, 4) has magnitude 5, clamped from about +14 dB down to 0.
  auto const image = floatImage({2, 1, 1}, 2, {0.3f, 0.4f, 3.0f, 4.0f});
  auto const decibels = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 1.0, false});
  ASSERT_TRUE(decibels);
  EXPECT_EQ(decibels->descriptor().channels(), 1);
  std::vector<float> values = elementsOf<float>(*decibels);
  EXPECT_NEAR(values[0], -6.0206f, 1e-3);
  EXPECT_NEAR(values[1], 0.0f, 1e-5);
  auto const display = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 1.0, true});
  ASSERT_TRUE(display);
  // (-6.0206 + 50) * 5.1 = 224.3, which rounds to 224.
  EXPECT_EQ(elementsOf<unsigned char>(*display)[0], 224);

  // (3, 4) has the amplitude 5 of the reference: 0 dB; (0.3, 0.4) is 20 dB lower.
  auto const relative = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 5.0, false});
  ASSERT_TRUE(relative);
  values = elementsOf<float>(*relative);
  EXPECT_NEAR(values[0], -20.0f, 1e-4);
  EXPECT_NEAR(values[1], 0.0f, 1e-5);
}

TEST_P(LogCompressionPaths, TheOutputLivesWhereItWasEvaluated) {
  auto const image = tableImage(false);
  auto const result = LogCompressionAlgorithm::logCompression(*image, Parameters{});
  ASSERT_TRUE(result);
  // Only the GPU path leaves an OpenGL representation current on the result.
  EXPECT_EQ(result->currentRepresentation<GlImage>() != nullptr, GetParam() == Path::Gpu);
  EXPECT_EQ(result->modality(), 7);
  EXPECT_EQ(result->descriptor().dimensions(), image->descriptor().dimensions());
}

// pathName gives the instances readable Gpu and Cpu suffixes.
INSTANTIATE_TEST_SUITE_P(BothPaths, LogCompressionPaths, ::testing::Values(Path::Gpu, Path::Cpu), Support::pathName);

TEST(LogCompression, GpuAndCpuAgreeOnAFrameOfEchoes) {
  std::vector<float> values(64 * 48 * 2);
  // A damped chirp over 64x48 two-channel pixels gives magnitudes that vary from pixel to pixel
  // and decay along memory order.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.013f * i * i) * std::exp(-1e-3f * i);
  auto const image = floatImage({64, 48, 1}, 2, values);
  // Element 100 is the first channel of pixel 50, the pixel the checks below expect to be masked.
  image->setMask(std::make_shared<IntensityMask>(PixelType::Float, values[100]));
  for (bool normalize : {false, true}) {
    Parameters const p{40.0, 0.5, normalize};
    std::shared_ptr<SharedImage> gpu;
    std::shared_ptr<SharedImage> cpu;
    {
      Support::PathScope scope(Path::Gpu);
      gpu = LogCompressionAlgorithm::logCompression(*image, p);
    }
    {
      Support::PathScope scope(Path::Cpu);
      cpu = LogCompressionAlgorithm::logCompression(*image, p);
    }
    ASSERT_TRUE(gpu && cpu);
    // Without a GlImage representation, the GPU run would have been evaluated on the CPU and the
    // comparison would prove nothing.
    ASSERT_TRUE(gpu->currentRepresentation<GlImage>()) << "the GPU did not take the expression";
    if (normalize) {
      auto const a = elementsOf<unsigned char>(*gpu);
      auto const b = elementsOf<unsigned char>(*cpu);
      ASSERT_EQ(a.size(), b.size());
      // A tolerance of one display step absorbs rounding differences between the paths.
      for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1) << i;
      EXPECT_EQ(b[50], 0) << "the masked pixel";
    } else {
      auto const a = elementsOf<float>(*gpu);
      auto const b = elementsOf<float>(*cpu);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        // NaN positions must match exactly before values are compared, since ASSERT_NEAR fails on
        // NaN.
        ASSERT_EQ(std::isnan(a[i]), std::isnan(b[i])) << i;
        if (!std::isnan(b[i])) {
          ASSERT_NEAR(a[i], b[i], 1e-3) << i;
        }
      }
      EXPECT_TRUE(std::isnan(b[50])) << "the masked pixel";
    }
  }
}

TEST(LogCompression, RefusesOtherChannelCountsAndDynamicRangesThatAreNotPositive) {
  Log::Capture log;
  auto const three = floatImage({1, 1, 1}, 3, {1.0f, 2.0f, 3.0f});
  // Three channels are neither an amplitude nor an I/Q pair, so no image comes back and an error
  // is logged under the algorithm's name.
  EXPECT_FALSE(LogCompressionAlgorithm::logCompression(*three, Parameters{}));
  EXPECT_TRUE(log.contains(Log::Error, "Expected 1 or 2 channels, got 3", "LogCompressionAlgorithm"));

  auto const image = tableImage(false);
  // Zero, negative, NaN and infinite ranges are each refused in both output modes; the log is
  // cleared for each range so that every message is checked afresh.
  for (double range : {0.0, -10.0, static_cast<double>(kNan), std::numeric_limits<double>::infinity()}) {
    log.clear();
    for (bool normalize : {false, true})
      EXPECT_FALSE(LogCompressionAlgorithm::logCompression(*image, Parameters{range, 1.0, normalize})) << range;
    EXPECT_TRUE(log.contains(Log::Error, "The dynamic range must be a positive number of decibels",
                             "LogCompressionAlgorithm"))
        << range;
  }
}

TEST(LogCompression, ReferenceAmplitudesThatAreNotPositiveGiveDefinedValues) {
  // Only the CPU path is exercised here.
  Support::PathScope scope(Path::Cpu);
  auto const image = tableImage(false);
  // A zero reference puts every amplitude infinitely far above it: 0 dB.
  auto const zero = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, 0.0, true});
  ASSERT_TRUE(zero);
  for (unsigned char v : elementsOf<unsigned char>(*zero)) EXPECT_EQ(v, 255);
  // Negative, NaN and infinite references still yield images, and every decibel value is NaN or
  // lies inside -50..0.
  for (double reference : {-1.0, static_cast<double>(kNan), std::numeric_limits<double>::infinity()}) {
    auto const display = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, reference, true});
    auto const decibels = LogCompressionAlgorithm::logCompression(*image, Parameters{50.0, reference, false});
    ASSERT_TRUE(display && decibels) << reference;
    for (float v : elementsOf<float>(*decibels))
      EXPECT_TRUE(std::isnan(v) || (v >= -50.0f && v <= 0.0f)) << reference << ": " << v;
  }
}

using Support::geometryComponents;

class LogCompressionAlgorithmTest : public ::testing::Test {
 protected:
  // Three frames of 4x2 two-channel pixels with every element 0.1, 0.2 and 0.3 in turn, each with
  // its own frame-geometry components, at timestamps 0, 10 and 20, under modality 4.
  void SetUp() override {
    set.setModality(4);
    for (int i = 0; i < 3; ++i) {
      set.add(floatImage({4, 2, 1}, 2, std::vector<float>(16, 0.1f * (i + 1))));
      set.elementwiseComponents().add(geometryComponents());
      set.setTimestamp(static_cast<std::size_t>(i), 10.0 * i);
    }
  }

  // Sets one boolean parameter through a Properties object, the form configure reads.
  void configure(char const* key, bool value) {
    Properties p;
    p.setParam(key, value);
    algorithm.configure(&p);
  }

  SharedImageSet set;
  // Declared after set, so the algorithm is built with a pointer to the already constructed set.
  LogCompressionAlgorithm algorithm{&set};
};

TEST_F(LogCompressionAlgorithmTest, ComputeCompressesEveryFrameWithItsTimestamp) {
  Progress progress;
  algorithm.setProgress(&progress);
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), Algorithm::Success);
  ASSERT_EQ(progress.tasks().size(), 1u);
  EXPECT_EQ(progress.tasks()[0]->name(), "Log Compression");
  // The single progress task advances one step per frame, reaching 3.
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 3);
  OwningDataList output = algorithm.takeOutput();
  auto* result = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 3u);
  EXPECT_EQ(result->modality(), 4);
  EXPECT_EQ(result->timestamp(2), 20.0);
  // Amplitude sqrt(2) * 0.3 for the third frame.
  EXPECT_EQ(elementsOf<unsigned char>(*result->get(2))[0],
            static_cast<unsigned char>(std::lround((20.0 * std::log10(std::sqrt(2.0) * 0.3f) + 50.0) * 5.1)));
  // takeOutput hands the output over once; a second call finds it empty.
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(LogCompressionAlgorithmTest, TheGeometryDescribesOneChannelOfTheOutputType) {
  for (bool normalize : {true, false}) {
    configure("normalizeEnvelope", normalize);
    // processImage returns the compressed frame together with a processed copy of its components.
    auto const result = algorithm.processImage(*set.get(0), set.elementwiseComponents().components(0));
    ASSERT_TRUE(result.first);
    auto const* geometry = result.second.get<FrameGeometryMetadata>()->frameGeometry();
    EXPECT_EQ(geometry->imgDesc().pixelType(), normalize ? PixelType::UChar : PixelType::Float);
    EXPECT_EQ(geometry->imgDesc().channels(), 1);
    // The geometry keeps its own 32x64 size rather than the frame's 4x2; only the pixel type and
    // the channel count follow the output.
    EXPECT_EQ(geometry->imgDesc().dimensions(), Eigen::Vector3i(32, 64, 1));
    EXPECT_FALSE(geometry->imgDescPrescan().isValid()) << "an invalid descriptor stays as it was";
    EXPECT_EQ(result.first->descriptor().pixelType(), normalize ? PixelType::UChar : PixelType::Float);
  }
  // The frame's own list is left alone.
  auto const* own = set.elementwiseComponents().components(0).get<FrameGeometryMetadata>()->frameGeometry();
  // Still Short with two channels, so the processing changed a copy of the frame's components, not
  // the frame's own list.
  EXPECT_EQ(own->imgDesc().pixelType(), PixelType::Short);

  DataComponentList const none;
  // A frame without components is still processed and yields an empty component list.
  auto const plain = algorithm.processImage(*set.get(0), none);
  ASSERT_TRUE(plain.first);
  EXPECT_TRUE(plain.second.empty());
}

TEST_F(LogCompressionAlgorithmTest, AFrameOfThreeChannelsEndsTheRunWithoutOutput) {
  // Replaces the third frame with a three-channel one, so the run fails at index 2 after two good
  // frames.
  set.removeRange(2, 1);
  set.add(floatImage({1, 1, 1}, 3, {1.0f, 2.0f, 3.0f}));
  Log::Capture log;
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), Algorithm::Error);
  auto const entries = log.entries();
  ASSERT_GE(entries.size(), 2u);
  // The channel error comes second to last, and the run's own error, naming the zero-based index
  // and the frame count, comes last.
  EXPECT_EQ(entries[entries.size() - 2].message, "Expected 1 or 2 channels, got 3");
  EXPECT_EQ(entries.back().message, "Error while filtering image 2 of 3");
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(LogCompressionAlgorithmTest, AnEmptySetGivesAnEmptyOutputWithItsModality) {
  SharedImageSet empty;
  empty.setModality(3);
  // Runs on a separate empty set; the result is still a set, empty, that carries the input's
  // modality.
  LogCompressionAlgorithm onEmpty(&empty);
  onEmpty.compute();
  EXPECT_EQ(onEmpty.status(), Algorithm::Success);
  OwningDataList output = onEmpty.takeOutput();
  auto* result = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->empty());
  EXPECT_EQ(result->modality(), 3);
}

TEST_F(LogCompressionAlgorithmTest, CancellingTheTaskEndsTheRunWithoutOutput) {
  Progress progress;
  algorithm.setProgress(&progress);
  // Processing frame 0 clones its components, and the clone cancels every task, so the run stops
  // after one step with no output.
  set.elementwiseComponents().components(0).add(std::make_unique<Support::CancellingComponent>(progress));
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), Algorithm::Cancelled);
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 1);
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(LogCompressionAlgorithmTest, AnExceptionLeavingComputeDiscardsThePartialOutput) {
  Support::PathScope cpu(Path::Cpu);
  // Leaves one readable frame and appends an image whose toMem yields nullptr. On the CPU path
  // this makes compute throw invalid_argument, which must still set Error and drop the first
  // frame's output.
  set.removeRange(1, 2);
  ImageDescriptor const d(PixelType::Float, {4, 2, 1}, 2);
  set.add(std::make_shared<SharedImage>(std::shared_ptr<Image>(std::make_shared<Support::UnreadableImage>(d))));
  EXPECT_THROW(algorithm.compute(), std::invalid_argument);
  EXPECT_EQ(algorithm.status(), Algorithm::Error);
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(LogCompressionAlgorithmTest, ParametersCarryTheirDefaultsAndHints) {
  Properties p;
  algorithm.configuration(&p);
  // The paramOr fallbacks differ from the expected values, so each check proves the parameter is
  // really present.
  EXPECT_EQ(p.paramOr("dynamicRange", 0.0), 50.0);
  EXPECT_EQ(p.paramOr("referenceAmplitude", 0.0), 1.0);
  EXPECT_TRUE(p.paramOr("normalizeEnvelope", false));
  EXPECT_EQ(p.paramAttribute("dynamicRange", "suffix"), "dB");
  EXPECT_EQ(p.paramAttribute("dynamicRange", "decimals"), "1");
  EXPECT_EQ(p.paramAttribute("dynamicRange", "min"), "5");
  EXPECT_EQ(p.paramAttribute("dynamicRange", "max"), "100");
}

TEST(LogCompressionFactoryTest, TakesOneOrTwoChannelSetsAndImageOrVolumeStreams) {
  SharedImageSet iq;
  iq.setModality(4);
  iq.add(floatImage({1, 1, 1}, 2, {1.0f, 2.0f}));
  Algorithm* out = nullptr;
  // A single set of one or two channels gets a LogCompressionAlgorithm; ownership passes through
  // out, hence the unique_ptr.
  ASSERT_TRUE(LogCompressionAlgorithm::createCompatible(DataList{&iq}, &out));
  std::unique_ptr<Algorithm> created(out);
  EXPECT_TRUE(dynamic_cast<LogCompressionAlgorithm*>(created.get()));
  // Two inputs, and further down a three-channel set, are refused; refusals are checked with a
  // null out pointer.
  EXPECT_FALSE(LogCompressionAlgorithm::createCompatible(DataList{&iq, &iq}, nullptr));

  SharedImageSet three;
  three.setModality(4);
  three.add(floatImage({1, 1, 1}, 3, {1.0f, 2.0f, 3.0f}));
  EXPECT_FALSE(LogCompressionAlgorithm::createCompatible(DataList{&three}, nullptr));

  for (int kind : {ImageStream::Kind2D, ImageStream::KindVolume}) {
    ImageStream stream(kind);
    out = nullptr;
    // 2D and volume streams get a StreamAlgorithmExecutor running log compression, non-blocking
    // with a queue of one; other stream kinds are refused.
    ASSERT_TRUE(LogCompressionAlgorithm::createCompatible(DataList{&stream}, &out)) << kind;
    std::unique_ptr<Algorithm> owner(out);
    auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(out);
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->streamAlgorithmName(), "Log Compression");
    EXPECT_FALSE(executor->forceBlocking.value());
    EXPECT_EQ(executor->queueSize.value(), 1);
  }
  ImageStream other(ImageStream::KindOther);
  EXPECT_FALSE(LogCompressionAlgorithm::createCompatible(DataList{&other}, nullptr));
}

}  // namespace
}  // namespace Valdoran::US
