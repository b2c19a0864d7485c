/*
 * Tests envelope detection on a synthetic radio-frequency frame with a known Gaussian echo and on
 * a beamformed image whose top rows are invalid. It also covers the parameters, the refusals,
 * cancellation and the factory. The main tests run once for each processing path, GPU and CPU,
 * chosen by a PathScope that lasts as long as the test; another test checks that both paths give
 * nearly the same 8-bit image. The fixture keeps one frame with geometry components and one
 * algorithm built on it. configure sets one parameter at a time, and process runs the first frame
 * with its own component list.
 */
#include "processing/EnvelopeDetectionAlgorithm.h"

#include "ProcessingTestSupport.h"
#include "tests/gpu/BeamformingScene.h"

#include "acquisition/PointScattererPhantom.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "processing/IqDemodulation.h"
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

namespace Support = ::Valdoran::US::Test;
using Support::elementsOf;
using Support::geometryOf;
using Support::Path;

// The synthetic frame is sampled at 40 MHz with a 5 MHz tone, on 6 lines of 400 samples each.
constexpr double kPi = 3.14159265358979323846;
constexpr double kSamplingMHz = 40.0;  // MHz
constexpr double kF0 = 5.0;
constexpr int kLines = 6;
constexpr int kSamples = 400;
constexpr int kEcho = 180;  // sample of the echo's centre
constexpr float kAmplitude = 200.0f;
/// Depth between the rows of a beamformed image, mm.
constexpr double kBeamformedRowSpacing = 0.025;

/// A radio-frequency frame: on every line one echo, a tone at f0 under a
/// Gaussian envelope of amplitude A centred on sample 180, plus a weak tone
/// (A / 1000, -60 dB) everywhere.
std::shared_ptr<SharedImage> rfFrame() {
  // Values are stored as y × kLines + x, so lines run along x and fast time runs along y.
  std::vector<float> values(static_cast<std::size_t>(kLines * kSamples));
  for (int y = 0; y < kSamples; ++y)
    for (int x = 0; x < kLines; ++x) {
      // At 40 MHz a 5 MHz tone has 8 samples per period. The 0.3 × x phase makes each line differ.
      double const carrier = std::cos(2.0 * kPi * kF0 * y / kSamplingMHz + 0.3 * x);
      // The Gaussian has a width of 12 samples. The added 1e-3 is the weak tone, 20 log10(1e-3) =
      // -60 dB below the peak.
      double const envelope = std::exp(-0.5 * std::pow((y - kEcho) / 12.0, 2.0)) + 1e-3;
      values[static_cast<std::size_t>(y * kLines + x)] = static_cast<float>(kAmplitude * envelope * carrier);
    }
  auto image = Support::floatImage({kLines, kSamples, 1}, 1, values);
  image->setModality(4);
  return image;
}

// Sums the taps of a 101-tap low-pass at 40 MHz cut at 5 MHz, which gives its gain at zero
// frequency. The test scales kAmplitude by this so the echo's envelope peak lands at 0 dB.
double tapSum() {
  auto const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, kSamplingMHz, 0.0f, kF0, 101, 1);
  double sum = 0.0;
  for (std::size_t i = 0; i < taps.size(); ++i) sum += taps.pointer()[i];
  return sum;
}

class EnvelopeDetectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set.setModality(4);
    set.add(rfFrame());
    set.elementwiseComponents().add(Support::geometryComponents());
  }

  // The template keeps the value's own type (bool, int or double) when the parameter is stored.
  template <typename T>
  void configure(char const* key, T value) {
    Properties p;
    p.setParam(key, value);
    algorithm.configure(&p);
  }

  void configureAcquisition() {
    configure("samplingFrequency", kSamplingMHz);
    configure("demodulationFrequency", kF0);
  }

  // Runs the first frame with its own component list, which holds the geometry.
  SequentialImageProcessor::Result process() const {
    return algorithm.processImage(*set.get(0), set.elementwiseComponents().components(0));
  }

  SharedImageSet set;
  EnvelopeDetectionAlgorithm algorithm{&set};
};

// Each test in this suite runs on the path given by its parameter, held by the scope for the whole
// test.
class EnvelopeDetectionPaths : public EnvelopeDetectionTest, public ::testing::WithParamInterface<Path> {
 protected:
  Support::PathScope scope{GetParam()};
};

/// A radio-frequency frame through compute: decimated decibels that peak at
/// the echo relative to the reference, fall off around it and stop at the
/// dynamic range.
TEST_P(EnvelopeDetectionPaths, ARadioFrequencyFrameBecomesItsEnvelopeInDecibels) {
  configureAcquisition();
  configure("decimationFactor", 2);
  configure("normalizeEnvelope", false);
  // Used as the reference amplitude, this puts the echo's peak at 0 dB.
  double const peak = kAmplitude * tapSum();
  configure("referenceAmplitude", peak);
  configure("dynamicRange", 40.0);
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), Algorithm::Success);
  OwningDataList output = algorithm.takeOutput();
  auto* result = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ(result->modality(), 4);
  auto const image = result->get(0);
  // Only the GPU path leaves a GL representation on the result.
  EXPECT_EQ(image->currentRepresentation<GlImage>() != nullptr, GetParam() == Path::Gpu);
  ImageDescriptor const d = image->descriptor();
  // A decimation of 2 halves the 400 samples to 200 rows.
  ASSERT_EQ(d.dimensions(), Eigen::Vector3i(kLines, kSamples / 2, 1));
  ASSERT_EQ(d.channels(), 1);
  ASSERT_EQ(d.pixelType(), PixelType::Float);
  std::vector<float> const db = elementsOf<float>(*image);
  for (int x = 0; x < kLines; ++x) {
    // The echo centred at sample 180 lands on decimated row 90, at 0 dB.
    EXPECT_NEAR(db[d.index(x, kEcho / 2, 0)], 0.0, 0.1) << x;
    // 24 samples (12 decimated) from the centre the Gaussian is at e^(-2).
    EXPECT_NEAR(db[d.index(x, kEcho / 2 + 12, 0)], 20.0 * std::log10(std::exp(-2.0)), 0.3) << x;
    // Row 50 is sample 100, 80 samples from the echo. There the Gaussian, e^(-22), is far below
    // the 1e-3 tone, so about -60 dB is left and it is clipped to -40.
    EXPECT_FLOAT_EQ(db[d.index(x, 50, 0)], -40.0f) << x << ": the -60 dB floor is cut at the dynamic range";
  }
  // The geometry is changed to describe one float channel, matching the decibel image.
  auto const* geometry = geometryOf(result->elementwiseComponents().components(0));
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->imgDesc().pixelType(), PixelType::Float);
  EXPECT_EQ(geometry->imgDesc().channels(), 1);
}

TEST_P(EnvelopeDetectionPaths, OneChannelWithoutLogCompressionGivesTheIqImageAndTheComponentsUnchanged) {
  configureAcquisition();
  configure("logCompression", false);
  auto const result = process();
  ASSERT_TRUE(result.first);
  // Without log compression a one-channel frame gives two float channels of IQ. The geometry is
  // passed on as it was, still Short with two channels.
  EXPECT_EQ(result.first->descriptor().channels(), 2);
  EXPECT_EQ(result.first->descriptor().pixelType(), PixelType::Float);
  EXPECT_EQ(result.first->modality(), 4);
  ASSERT_TRUE(geometryOf(result.second));
  EXPECT_EQ(geometryOf(result.second)->imgDesc().pixelType(), PixelType::Short);
  EXPECT_EQ(geometryOf(result.second)->imgDesc().channels(), 2);
}

/// A radio-frequency image beamformed from a plane wave whose receive
/// window starts at 5 mm: the rows above that depth have no sample and are
/// invalid (NaN, masked), the rest holds the echo of a scatterer at 8 mm.
std::shared_ptr<SharedImage> beamformedWithInvalidFirstRows() {
  using namespace GPU::Testing;
  // The receive window is timed to the round trip to 5 mm, 2 × 5 / speed of sound.
  Transducer const transducer = Transducer::createLinear(64, 0.3);
  FrameAcquisition const acquisition(
      transducer, {withTiming(PulseEchoEvent::createPlaneWave(transducer, {0, 0, 0}, 0.0, 64, 64),
                              2.0 * 5.0 / kSpeedOfSound)});
  // A single scatterer at 8 mm depth, recorded as radio-frequency channel data of 400 samples.
  auto frame = PointScattererPhantom({{0.0, 8.0, 0.0}}).channelData(acquisition, PixelType::Float,
                                                                   PointScattererPhantom::Waveform::RadioFrequency,
                                                                   ChannelDataLayout(), 400);
  // There are 41 lines from -2 in steps of 0.1 and 400 rows from 2 in steps of 0.025. Rows from 2
  // to 5 mm lie before the window, about (5 - 2) / 0.025 = 120 of them, which fits the bounds
  // checked below.
  auto map = samplingMap(steps(-2.0, 0.1, 41), steps(2.0, kBeamformedRowSpacing, 400));
  FrameGeometryLinear const geometry = prescanGeometry(PixelType::Float, 1, {41, 400, 1});
  GPU::Beamforming const beamformer(acquisition);
  return beamformer.beamform(*frame, ChannelDataLayout(), geometry, *map, 1.0, 1.0, BeamformerType::UnweightedDas,
                             true);
}

/// The low-pass of the demodulation takes invalid pixels for zeros: the
/// valid pixels next to the invalid band keep their envelope, and only that
/// band is invalid in the display image, in decibels (NaN) and in 8 bits
/// (masked 0, valid pixels 1 to 255).
TEST_P(EnvelopeDetectionPaths, InvalidRowsOfABeamformedImageDoNotSpreadIntoValidOnes) {
  auto const beamformed = beamformedWithInvalidFirstRows();
  ASSERT_TRUE(beamformed);
  MemImage const& rf = *beamformed->mem();
  int invalidRows = 0;
  while (invalidRows < rf.descriptor().height() && std::isnan(rf.valueAsDouble(0, invalidRows, 0))) ++invalidRows;
  ASSERT_GT(invalidRows, 10) << "the rows above the receive window";
  ASSERT_LT(invalidRows, 150);

  SharedImageSet frames;
  frames.setModality(4);
  frames.add(beamformed);
  EnvelopeDetectionAlgorithm envelope(&frames);
  Properties p;
  // The row spacing is taken as a round-trip sample interval, so the rate is the speed of sound
  // over twice the spacing. The 1e6 scales it to the MHz the parameter takes.
  p.setParam("samplingFrequency", GPU::Testing::kSpeedOfSound / (2.0 * kBeamformedRowSpacing) / 1e6);
  p.setParam("demodulationFrequency", GPU::Testing::kPulseFrequency / 1e6);
  envelope.configure(&p);
  // The same algorithm shows both display forms; only normalizeEnvelope changes between the
  // passes.
  for (bool normalize : {false, true}) {
    SCOPED_TRACE(normalize ? "8 bits" : "decibels");
    Properties q;
    q.setParam("normalizeEnvelope", normalize);
    envelope.configure(&q);
    auto const result = envelope.processImage(*beamformed, DataComponentList());
    ASSERT_TRUE(result.first);
    EXPECT_TRUE(result.first->mask()) << "the display image keeps the invalid pixels apart";
    MemImage const& image = *result.first->mem();
    ImageDescriptor const& d = image.descriptor();
    ASSERT_EQ(d.dimensions(), rf.descriptor().dimensions());
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        double const v = image.valueAsDouble(x, y, 0);
        // An invalid pixel shows as 0 in 8 bits and as NaN in decibels. Either way it must match
        // the NaN pattern of the input pixel for pixel, so the low-pass spread no invalid value
        // into valid rows.
        bool const shownInvalid = normalize ? v == 0.0 : std::isnan(v);
        ASSERT_EQ(shownInvalid, std::isnan(rf.valueAsDouble(x, y, 0))) << x << "," << y << ": " << v;
        if (!shownInvalid) {
          ASSERT_TRUE(std::isfinite(v)) << x << "," << y;
        }
      }
  }
}

// Each parameterized test is instantiated for GPU and for CPU, named by pathName.
INSTANTIATE_TEST_SUITE_P(BothPaths, EnvelopeDetectionPaths, ::testing::Values(Path::Gpu, Path::Cpu),
                         Support::pathName);

TEST_F(EnvelopeDetectionTest, GpuAndCpuGiveTheSameDisplayImage) {
  configureAcquisition();
  std::vector<unsigned char> images[2];
  // Each scope switches the path for one pass over the same algorithm and parameters.
  for (Path path : {Path::Gpu, Path::Cpu}) {
    Support::PathScope scope(path);
    auto const result = process();
    ASSERT_TRUE(result.first);
    ASSERT_EQ(result.first->descriptor().pixelType(), PixelType::UChar);
    images[path == Path::Gpu ? 0 : 1] = elementsOf<unsigned char>(*result.first);
  }
  ASSERT_EQ(images[0].size(), images[1].size());
  // The two paths may differ by one level per pixel.
  for (std::size_t i = 0; i < images[0].size(); ++i) ASSERT_NEAR(images[0][i], images[1][i], 1) << i;
}

TEST_F(EnvelopeDetectionTest, TwoChannelFramesAreCompressedEvenWithoutLogCompression) {
  configure("logCompression", false);
  // The RF frame and its components are replaced by a 2 × 1 image with two channels: magnitudes
  // 0.5 and 5.
  set.removeRange(0, 1);
  set.add(Support::floatImage({2, 1, 1}, 2, {0.3f, 0.4f, 3.0f, 4.0f}));
  set.elementwiseComponents().add(Support::geometryComponents());
  auto const result = process();
  ASSERT_TRUE(result.first);
  // 0.5 lies about 6 dB below the reference of 1, inside the 50 dB range, so it gets a high byte
  // below the top. 5 lies above the reference and saturates at 255.
  EXPECT_EQ(elementsOf<unsigned char>(*result.first), (std::vector<unsigned char>{224, 255}));
  auto const* geometry = geometryOf(result.second);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->imgDesc().pixelType(), PixelType::UChar);
  EXPECT_EQ(geometry->imgDesc().channels(), 1);
  // The prescan descriptor is left invalid.
  EXPECT_FALSE(geometry->imgDescPrescan().isValid());
}

TEST_F(EnvelopeDetectionTest, FrequenciesComeFromTheParametersAloneInMegahertz) {
  configure("logCompression", false);
  auto const result = process();
  ASSERT_TRUE(result.first);
  IqDemodulation direct;
  // The frame was made at 40 and 5 MHz, but with no parameter set the defaults of 100 and 3.5 MHz
  // must be what the algorithm uses, with decimation 1.
  auto const expected = direct.demodulate(*set.get(0), 100.0, 3.5, 1, 1.0, 101);
  ASSERT_TRUE(expected);
  std::vector<float> const a = elementsOf<float>(*result.first);
  std::vector<float> const b = elementsOf<float>(*expected);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-3) << i;
}

// One parameter value paired with the error message it must log.
struct Refusal {
  char const* key;
  double value;
  char const* message;
};

TEST_F(EnvelopeDetectionTest, RefusesDecimationsBelowOneAndFrequenciesItCannotDemodulateWith) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  double const inf = std::numeric_limits<double>::infinity();
  for (Refusal const& r : {Refusal{"decimationFactor", 0, "Decimation factor must be at least 1, got 0"},
                           Refusal{"decimationFactor", -3, "Decimation factor must be at least 1, got -3"},
                           Refusal{"samplingFrequency", 0.0, "Sampling frequency must be a positive number of MHz"},
                           Refusal{"samplingFrequency", -40.0, "Sampling frequency must be a positive number of MHz"},
                           Refusal{"samplingFrequency", nan, "Sampling frequency must be a positive number of MHz"},
                           Refusal{"samplingFrequency", inf, "Sampling frequency must be a positive number of MHz"},
                           Refusal{"demodulationFrequency", nan,
                                   "Demodulation frequency must be a finite number of MHz, got nan"},
                           Refusal{"demodulationFrequency", -inf,
                                   "Demodulation frequency must be a finite number of MHz, got -inf"}}) {
    EnvelopeDetectionAlgorithm fresh(&set);
    Properties p;
    // decimationFactor is an int parameter, so it is set as int.
    if (std::string(r.key) == "decimationFactor")
      p.setParam(r.key, static_cast<int>(r.value));
    else
      p.setParam(r.key, r.value);
    fresh.configure(&p);
    Log::Capture log;
    fresh.compute();
    EXPECT_EQ(fresh.status(), Algorithm::Error) << r.key << " " << r.value;
    EXPECT_TRUE(log.contains(Log::Error, r.message, "EnvelopeDetectionAlgorithm")) << r.key << " " << r.value;
    // Each refusal also ends the run at frame 0 with the per-frame error.
    EXPECT_TRUE(log.contains(Log::Error, "Error while filtering image 0 of 1", "EnvelopeDetectionAlgorithm"));
    EXPECT_TRUE(fresh.takeOutput().empty());
  }
}

TEST_F(EnvelopeDetectionTest, CancellingTheTaskEndsTheRunWithoutOutput) {
  Progress progress;
  algorithm.setProgress(&progress);
  // The component is built on the task's progress and sits on frame 0. The second frame gets an
  // empty list so the lists stay aligned with the frames.
  set.elementwiseComponents().components(0).add(std::make_unique<Support::CancellingComponent>(progress));
  set.add(rfFrame());
  set.elementwiseComponents().add(DataComponentList());
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), Algorithm::Cancelled);
  ASSERT_EQ(progress.tasks().size(), 1u);
  EXPECT_EQ(progress.tasks()[0]->name(), "Envelope Detection");
  // The run stopped at step 1 of the single task, before the second frame, and left no output.
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 1);
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(EnvelopeDetectionTest, AnExceptionLeavingComputeDiscardsThePartialOutput) {
  Support::PathScope cpu(Path::Cpu);
  configureAcquisition();
  ImageDescriptor const d(PixelType::Float, {2, 2, 1}, 2);
  // The CPU path reads the unreadable image added as frame 2. The std::invalid_argument it raises
  // leaves compute, and the output already made is discarded.
  set.add(std::make_shared<SharedImage>(std::shared_ptr<Image>(std::make_shared<Support::UnreadableImage>(d))));
  EXPECT_THROW(algorithm.compute(), std::invalid_argument);
  EXPECT_EQ(algorithm.status(), Algorithm::Error);
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(EnvelopeDetectionTest, ParametersCarryTheirDefaultsAndHints) {
  Properties p;
  algorithm.configuration(&p);
  // The default frequencies are 100 and 3.5 MHz, the same ones the direct demodulation above is
  // given.
  EXPECT_EQ(p.paramOr("samplingFrequency", 0.0), 100.0);
  EXPECT_EQ(p.paramOr("demodulationFrequency", 0.0), 3.5);
  EXPECT_EQ(p.paramOr("decimationFactor", 0), 1);
  EXPECT_TRUE(p.paramOr("logCompression", false));
  EXPECT_EQ(p.paramOr("dynamicRange", 0.0), 50.0);
  EXPECT_EQ(p.paramOr("referenceAmplitude", 0.0), 1.0);
  EXPECT_TRUE(p.paramOr("normalizeEnvelope", false));
  EXPECT_EQ(p.paramAttribute("samplingFrequency", "max"), "200");
  EXPECT_EQ(p.paramAttribute("demodulationFrequency", "max"), "50");
  EXPECT_EQ(p.paramAttribute("decimationFactor", "max"), "20");
  EXPECT_EQ(p.paramAttribute("dynamicRange", "suffix"), "dB");
  EXPECT_TRUE(p.paramAttributes("logCompression").empty());
}

TEST(EnvelopeDetectionFactoryTest, TakesImageSetsOfEveryKindAndImageOrVolumeStreams) {
  // Sets of one or two three-channel frames are accepted, while two inputs are refused.
  for (int frames : {1, 2}) {
    SharedImageSet set;
    set.setModality(4);
    for (int i = 0; i < frames; ++i) set.add(Support::floatImage({1, 1, 1}, 3, {1.0f, 2.0f, 3.0f}));
    Algorithm* out = nullptr;
    ASSERT_TRUE(EnvelopeDetectionAlgorithm::createCompatible(DataList{&set}, &out)) << frames;
    std::unique_ptr<Algorithm> created(out);
    EXPECT_TRUE(dynamic_cast<EnvelopeDetectionAlgorithm*>(created.get()));
    EXPECT_FALSE(EnvelopeDetectionAlgorithm::createCompatible(DataList{&set, &set}, nullptr));
  }
  // 2D and volume streams give a non-blocking executor with a queue of one. A stream of KindOther
  // is refused.
  for (int kind : {ImageStream::Kind2D, ImageStream::KindVolume}) {
    ImageStream stream(kind);
    Algorithm* out = nullptr;
    ASSERT_TRUE(EnvelopeDetectionAlgorithm::createCompatible(DataList{&stream}, &out));
    std::unique_ptr<Algorithm> owner(out);
    auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(out);
    ASSERT_TRUE(executor);
    EXPECT_EQ(executor->streamAlgorithmName(), "Envelope Detection");
    EXPECT_FALSE(executor->forceBlocking.value());
    EXPECT_EQ(executor->queueSize.value(), 1);
  }
  ImageStream other(ImageStream::KindOther);
  EXPECT_FALSE(EnvelopeDetectionAlgorithm::createCompatible(DataList{&other}, nullptr));
}

}  // namespace
}  // namespace Valdoran::US
