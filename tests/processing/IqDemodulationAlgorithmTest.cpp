/*
 * Checks that the IQ demodulation algorithm turns frames of channel data into two-channel IQ
 * frames, and compares each result with a fresh GPU demodulator run on the same frame with the
 * expected sampling frequency, demodulation frequency, decimation and fast-time axis. A fixture
 * builds a two-frame set whose components carry an acquisition. The algorithm then runs either one
 * frame at a time, through processImage with that frame's own components, or over the whole set,
 * through compute. The tests fix how the acquisition handed on is derived, that the input's
 * components stay unchanged, which inputs are refused and with which logged message, that
 * cancellation and exceptions leave no output, and which data the factory accepts.
 */
#include "processing/IqDemodulationAlgorithm.h"

#include "ChannelDataSets.h"

#include "gpu/IqDemodulation.h"
#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/stream/StreamAlgorithmExecutor.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <stdexcept>

namespace Valdoran::US {
namespace {

using Test::acquisition;
using Test::channelDataSet;
using Test::frame;
using Test::pixels;

// The acquisition's frequencies are in hertz. The algorithm's frequency overrides are set in MHz,
// and the test at the override section checks that both end up in hertz.
constexpr double kSamplingHz = 40e6;
constexpr double kPulseHz = 5e6;

/// IQ of `image` from a fresh GPU demodulator, for comparison.
std::vector<float> demodulatedDirectly(SharedImage const& image, double fs, double f0, int d, int axis) {
  // Passes the same trailing 1.0 and 101 that the algorithm is expected to use, so the tests can
  // compare pixels for exact equality rather than within a tolerance.
  auto result = GPU::IqDemodulation().demodulate(image, fs, f0, d, axis, 1.0, 101);
  // Uses ADD_FAILURE because an ASSERT cannot return a value from this function. The empty vector
  // it returns then makes the caller's equality check fail as well.
  if (!result) ADD_FAILURE() << "the direct demodulation gave no image";
  return result ? pixels<float>(*result) : std::vector<float>();
}

class IqDemodulationAlgorithmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two frames of 4 x 300 x 2 samples, with fast time along axis 1: the 300 rows become 150 at
    // decimation 2 and 75 at decimation 4.
    set = channelDataSet(2, acquisition(kSamplingHz, kPulseHz), {4, 300, 2});
    // The algorithm is given a raw pointer to the set, so the set must outlive it. Every test that
    // replaces `set` creates a new algorithm for it.
    algorithm = std::make_unique<IqDemodulationAlgorithm>(set.get());
  }

  template <typename T>
  void configure(std::string const& key, T value) {
    Properties p;
    p.setParam(key, value);
    algorithm->configure(&p);
  }

  // Returns a pair: the IQ image, which is null on failure, and the component list handed on for
  // that frame.
  SequentialImageProcessor::Result process(int frameIndex) {
    return algorithm->processImage(*set->get(frameIndex),
                                   set->elementwiseComponents().components(static_cast<std::size_t>(frameIndex)));
  }

  // Returns -1 when there is no acquisition, so a frequency comparison fails instead of
  // dereferencing null. `at` throws for an event index out of range.
  static double samplingFrequencyOf(DataComponentList const& components, std::size_t event) {
    auto const* acq = components.get<FrameAcquisition>();
    return acq ? acq->events().at(event).receive.samplingFrequency : -1.0;
  }

  std::unique_ptr<SharedImageSet> set;
  std::unique_ptr<IqDemodulationAlgorithm> algorithm;
};

TEST_F(IqDemodulationAlgorithmTest, ChannelDataIsDemodulatedAtTheAcquisitionsFrequencies) {
  configure("decimationFactor", 2);
  auto result = process(0);
  ASSERT_TRUE(result.first);
  ImageDescriptor const out = result.first->descriptor();
  ImageDescriptor const in = set->get(0)->descriptor();
  EXPECT_EQ(out.dimensions(), Eigen::Vector3i(4, 150, 2));
  EXPECT_EQ(out.channels(), 2);
  // A row now spans two input samples, so its spacing doubles.
  EXPECT_DOUBLE_EQ(out.spacing()[1], 2.0 * in.spacing()[1]);
  EXPECT_EQ(result.first->modality(), 4);
  EXPECT_EQ(pixels<float>(*result.first), demodulatedDirectly(*set->get(0), kSamplingHz, kPulseHz, 2, 1));

  // The handed-on acquisition matches the decimated samples; the input's is unchanged.
  for (std::size_t e = 0; e < 2; ++e) {
    // 40 MHz / 2 = 20 MHz for each of the two events. The check on the input afterwards shows that
    // the algorithm derives a copy and does not edit the input's acquisition.
    EXPECT_EQ(samplingFrequencyOf(result.second, e), kSamplingHz / 2);
    EXPECT_EQ(samplingFrequencyOf(set->elementwiseComponents().components(0), e), kSamplingHz);
  }
  // Same component count: the derived acquisition takes the place of the input's rather than being
  // added beside it.
  EXPECT_EQ(result.second.size(), set->elementwiseComponents().components(0).size());
}

TEST_F(IqDemodulationAlgorithmTest, WithoutDecimationTheComponentsPassUnchanged) {
  // With the default decimation of 1, the acquisition handed on equals the input's in every field.
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->descriptor().height(), 300);
  auto const* acq = result.second.get<FrameAcquisition>();
  ASSERT_TRUE(acq);
  EXPECT_EQ(*acq, *set->elementwiseComponents().components(0).get<FrameAcquisition>());
  EXPECT_EQ(samplingFrequencyOf(result.second, 0), kSamplingHz);
}

// A derived acquisition must not be reused after the decimation changes. Decimation 2 gives 20
// MHz; 4 gives 300 / 4 = 75 rows and 10 MHz; going back to 2 gives 20 MHz again.
TEST_F(IqDemodulationAlgorithmTest, ADecimationChangeDerivesTheOutputAcquisitionAnew) {
  configure("decimationFactor", 2);
  EXPECT_EQ(samplingFrequencyOf(process(0).second, 0), kSamplingHz / 2);
  configure("decimationFactor", 4);
  auto result = process(1);
  EXPECT_EQ(result.first->descriptor().height(), 75);
  EXPECT_EQ(samplingFrequencyOf(result.second, 1), kSamplingHz / 4);
  configure("decimationFactor", 2);
  EXPECT_EQ(samplingFrequencyOf(process(0).second, 0), kSamplingHz / 2);
}

TEST_F(IqDemodulationAlgorithmTest, AnotherAcquisitionDerivesTheOutputAcquisitionAnew) {
  configure("decimationFactor", 2);
  ASSERT_TRUE(process(0).first);
  // Frame 1 now carries a 30 MHz acquisition. The expected 15 MHz and the matching pixels show
  // that the result derived for frame 0 at 40 MHz is not carried over.
  set->elementwiseComponents().components(1).add(std::make_unique<FrameAcquisition>(acquisition(30e6, kPulseHz)));
  auto result = process(1);
  EXPECT_EQ(samplingFrequencyOf(result.second, 0), 15e6);
  EXPECT_EQ(pixels<float>(*result.first), demodulatedDirectly(*set->get(1), 30e6, kPulseHz, 2, 1));
}

TEST_F(IqDemodulationAlgorithmTest, FrequencyOverridesAreMegahertz) {
  // One override beside the acquisition's other frequency: both meet in hertz.
  configure("demodulationFrequency", std::optional<double>(3.5));
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first), demodulatedDirectly(*set->get(0), kSamplingHz, 3.5e6, 1, 1));

  // The sampling override of 20.0 becomes 20e6 Hz, and the earlier 3.5 MHz override stays in
  // force.
  configure("samplingFrequency", std::optional<double>(20.0));
  result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first), demodulatedDirectly(*set->get(0), 20e6, 3.5e6, 1, 1));
}

/// The beamformer rotates IQ samples at the frequency they were mixed down
/// with: the handed-on events record it wherever it is not their pulse
/// frequency, with and without decimation, and follow its changes.
TEST_F(IqDemodulationAlgorithmTest, TheHandedOnAcquisitionRecordsTheDemodulationFrequency) {
  auto events = [](DataComponentList const& components) {
    auto const* acq = components.get<FrameAcquisition>();
    // A missing acquisition is reported here, and the empty list returned makes the caller's loop
    // check nothing.
    EXPECT_TRUE(acq);
    return acq ? acq->events() : std::vector<PulseEchoEvent>();
  };
  // By default the demodulation frequency is the pulse frequency, so no event records it.
  for (auto const& e : events(process(0).second)) EXPECT_FALSE(e.receive.demodulationFrequency);

  configure("demodulationFrequency", std::optional<double>(3.5));
  for (int d : {1, 2}) {
    configure("decimationFactor", d);
    auto const result = process(0);
    ASSERT_TRUE(result.first);
    for (auto const& e : events(result.second)) {
      // The frequency is recorded at both decimations, and the sampling frequency is divided by
      // the decimation: 40e6, then 20e6.
      EXPECT_EQ(e.demodulationFrequency(), 3.5e6) << "decimation " << d;
      EXPECT_EQ(e.receive.samplingFrequency, kSamplingHz / d) << "decimation " << d;
    }
  }
  for (auto const& e : events(set->elementwiseComponents().components(0)))
    EXPECT_FALSE(e.receive.demodulationFrequency) << "the input's acquisition is not changed";

  // 5 MHz equals the acquisition's pulse frequency, so frame 1's events again record none.
  configure("demodulationFrequency", std::optional<double>(5.0));
  for (auto const& e : events(process(1).second)) EXPECT_FALSE(e.receive.demodulationFrequency);
}

TEST_F(IqDemodulationAlgorithmTest, NonChannelDataNeedsBothFrequencies) {
  auto plain = std::make_unique<SharedImageSet>();
  // A plain image set has no acquisition component, so both frequencies must come from the
  // overrides.
  plain->setModality(4);
  plain->add(frame({4, 300, 2}));
  plain->add(frame({4, 300, 2}));
  algorithm = std::make_unique<IqDemodulationAlgorithm>(plain.get());
  configure("samplingFrequency", std::optional<double>(40.0));

  Log::Capture log;
  // Only the sampling frequency is set, so compute logs the refusal for frame 0, ends with Error,
  // and leaves no output.
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Error);
  EXPECT_TRUE(log.contains(Log::Error, "Sampling frequency and demodulation frequency must be set for non-channel data",
                           "IqDemodulationAlgorithm"));
  EXPECT_TRUE(log.contains(Log::Error, "Error while filtering image 0 of 2", "IqDemodulationAlgorithm"));
  EXPECT_TRUE(algorithm->takeOutput().empty());

  configure("demodulationFrequency", std::optional<double>(5.0));
  // With both overrides set, 40 MHz and 5 MHz, a single frame gives the same result as channel
  // data with those frequencies.
  auto result = algorithm->processImage(*plain->get(0), plain->elementwiseComponents().components(0));
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first), demodulatedDirectly(*plain->get(0), kSamplingHz, kPulseHz, 1, 1));
}

TEST_F(IqDemodulationAlgorithmTest, RefusesWhatItCannotDemodulate) {
  struct Case {
    std::string what;
    std::function<void(SharedImageSet&)> prepare;
    std::string message;
  };
  std::vector<Case> const cases{
      {"scale", [](SharedImageSet& s) {
         ImageDescriptor d = s.get(0)->descriptor();
         d.setScale(2.0);
         // Replaces frame 0 with an image of the same descriptor but a scale of 2.
         s.get(0)->assign(std::static_pointer_cast<MemImage>(std::make_shared<TypedImage<float>>(d)));
       },
       "Input image has shift or scale applied. This is not supported."},
      {"no events",
       [](SharedImageSet& s) {
         // An acquisition with zero events.
         s.elementwiseComponents().components(0).add(std::make_unique<FrameAcquisition>(acquisition(kSamplingHz, kPulseHz, 0)));
       },
       "Frame acquisition has no events"},
      {"pixel type",
       [](SharedImageSet& s) {
         s.get(0)->assign(std::static_pointer_cast<MemImage>(std::make_shared<TypedImage<unsigned char>>(
             ImageDescriptor(PixelType::UChar, Eigen::Vector3i(4, 300, 2)))));
       },
       "Unsupported pixel type uint8"},
      {"two channels",
       [](SharedImageSet& s) {
         // A two-channel float input is not refused up front; it fails only later, with the
         // filter's message.
         s.get(0)->assign(std::static_pointer_cast<MemImage>(std::make_shared<TypedImage<float>>(
             ImageDescriptor(PixelType::Float, Eigen::Vector3i(4, 300, 2), 2))));
       },
       "Filter did not produce an output"},
  };
  for (auto const& c : cases) {
    // Rebuilds the set and the algorithm, so each case starts from untouched data.
    SetUp();
    c.prepare(*set);
    Log::Capture log;
    auto result = process(0);
    EXPECT_FALSE(result.first) << c.what;
    // On every refusal the component list is empty as well, not only the image.
    EXPECT_TRUE(result.second.empty()) << c.what;
    EXPECT_TRUE(log.contains(Log::Error, c.message, "IqDemodulationAlgorithm")) << c.what;
  }
}

/// Frequencies that are not numbers once gave images of NaN without an error;
/// each is refused with its value, whether the acquisition or a parameter gives it.
TEST_F(IqDemodulationAlgorithmTest, RefusesFrequenciesThatAreNotNumbers) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    char const* what;
    double fs;
    double pulse;
    std::optional<double> fsParameter;
    std::optional<double> f0Parameter;
    char const* message;
  };
  Case const cases[] = {
      {"acquisition's sampling frequency", nan, kPulseHz, {}, {},
       "Invalid sampling frequency nan Hz: it must be a positive finite number"},
      {"acquisition's pulse frequency", kSamplingHz, nan, {}, {},
       "Invalid demodulation frequency nan Hz: it must be a finite number, 0 or more"},
      {"sampling frequency of 0 MHz", kSamplingHz, kPulseHz, 0.0, {},
       "Invalid sampling frequency 0 Hz: it must be a positive finite number"},
      {"infinite sampling frequency", kSamplingHz, kPulseHz, std::numeric_limits<double>::infinity(), {},
       "Invalid sampling frequency inf Hz: it must be a positive finite number"},
      {"demodulation frequency not a number", kSamplingHz, kPulseHz, {}, nan,
       "Invalid demodulation frequency nan Hz: it must be a finite number, 0 or more"},
      {"negative demodulation frequency", kSamplingHz, kPulseHz, {}, -1.0,
       "Invalid demodulation frequency -1e+06 Hz: it must be a finite number, 0 or more"},
  };
  for (auto const& c : cases) {
    set = channelDataSet(1, acquisition(c.fs, c.pulse), {4, 300, 2});
    algorithm = std::make_unique<IqDemodulationAlgorithm>(set.get());
    // An empty optional leaves the override unset, so the acquisition's value applies.
    configure("samplingFrequency", c.fsParameter);
    configure("demodulationFrequency", c.f0Parameter);
    Log::Capture log;
    auto result = process(0);
    EXPECT_FALSE(result.first) << c.what;
    EXPECT_TRUE(result.second.empty()) << c.what;
    EXPECT_TRUE(log.contains(Log::Error, c.message, "IqDemodulationAlgorithm")) << c.what;
  }
}

TEST_F(IqDemodulationAlgorithmTest, DemodulatesAlongTheLayoutsFastTimeAxis) {
  // Puts fast time on axis 0, so demodulation must follow the layout and not a fixed axis.
  ChannelDataLayout const fastTimeFirst(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                        ChannelDataLayout::SlowTime);
  set = channelDataSet(1, acquisition(kSamplingHz, kPulseHz), {300, 4, 2}, PixelType::Short, &fastTimeFirst);
  algorithm = std::make_unique<IqDemodulationAlgorithm>(set.get());
  configure("decimationFactor", 3);
  auto result = process(0);
  ASSERT_TRUE(result.first);
  // Decimation 3 shortens axis 0 from 300 to 100; the 4 channels and 2 slow-time frames stay.
  EXPECT_EQ(result.first->descriptor().dimensions(), Eigen::Vector3i(100, 4, 2));
  // A Short input gives a Short IQ image.
  EXPECT_EQ(result.first->descriptor().pixelType(), PixelType::Short);
  auto direct = GPU::IqDemodulation().demodulate(*set->get(0), kSamplingHz, kPulseHz, 3, 0, 1.0, 101);
  EXPECT_EQ(pixels<short>(*result.first), pixels<short>(*direct));
}

TEST_F(IqDemodulationAlgorithmTest, ComputeDemodulatesEveryFrameAndDividesTheSamplingFrequency) {
  configure("decimationFactor", 4);
  // A distinct timestamp on frame 1 shows that timestamps are copied frame by frame.
  set->setTimestamp(1, 77.0);
  Progress progress;
  algorithm->setProgress(&progress);
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Success);
  ASSERT_EQ(progress.tasks().size(), 1u);
  EXPECT_EQ(progress.tasks()[0]->name(), "IQ Demodulation");
  // One task with one step per frame, and both steps done.
  EXPECT_EQ(progress.tasks()[0]->steps(), 2);
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 2);

  OwningDataList out = algorithm->takeOutput();
  ASSERT_EQ(out.size(), 1u);
  auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(result->modality(), 4);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(result->timestamp(i), set->timestamp(i));
    EXPECT_EQ(result->get(static_cast<int>(i))->descriptor().dimensions(), Eigen::Vector3i(4, 75, 2));
    // 40 MHz / 4 = 10 MHz in every output frame.
    EXPECT_EQ(samplingFrequencyOf(result->elementwiseComponents().components(i), 0), kSamplingHz / 4);
    EXPECT_EQ(pixels<float>(*result->get(static_cast<int>(i))),
              demodulatedDirectly(*set->get(static_cast<int>(i)), kSamplingHz, kPulseHz, 4, 1));
  }
  // takeOutput hands the output over, so a second call finds none.
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

/// A component that cancels every task of a progress object when it is
/// copied, as the processing of a frame copies the frame's components.
class CancelOnCopy : public DataComponentBase {
 public:
  explicit CancelOnCopy(Progress& progress) : m_progress(progress) {}
  std::string id() const override { return "CancelOnCopy"; }
  // Each clone cancels every task of the progress object and returns a new CancelOnCopy bound to
  // the same progress.
  std::unique_ptr<DataComponentBase> clone() const override {
    for (auto* task : m_progress.tasks()) task->cancel();
    return std::make_unique<CancelOnCopy>(m_progress);
  }
  bool assign(DataComponentBase const&) override { return true; }
  bool equals(DataComponentBase const&) const override { return true; }

 private:
  Progress& m_progress;
};

TEST_F(IqDemodulationAlgorithmTest, CancellingTheTaskEndsTheRunWithoutOutput) {
  Progress progress;
  algorithm->setProgress(&progress);
  // Only frame 0 carries the component, so the cancel fires while frame 0 is being processed.
  set->elementwiseComponents().components(0).add(std::make_unique<CancelOnCopy>(progress));
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Cancelled);
  ASSERT_EQ(progress.tasks().size(), 1u);
  // The run stops after one step, and frame 0's result is not handed out.
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 1);
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

TEST_F(IqDemodulationAlgorithmTest, AnExceptionLeavingComputeDiscardsThePartialOutput) {
  // Frame 1's layout has no fast-time axis, so frame 0 succeeds and frame 1 throws.
  set->elementwiseComponents().components(1).add(std::make_unique<ChannelDataLayout>(
      ChannelDataLayout(ChannelDataLayout::Channels, ChannelDataLayout::Channels, ChannelDataLayout::SlowTime)));
  try {
    // The exception leaves compute, yet the status is set to Error and frame 0's finished result
    // is discarded.
    algorithm->compute();
    FAIL() << "a layout without fast time was demodulated";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(), "Invalid axis");
  }
  EXPECT_EQ(algorithm->status(), Algorithm::Error);
  EXPECT_TRUE(algorithm->takeOutput().empty());

  // configure accepts a decimation of 0; the refusal comes when a frame is processed, as an
  // exception and not as a logged error.
  configure("decimationFactor", 0);
  try {
    process(0);
    FAIL() << "a decimation of 0 was accepted";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(), "Decimation factor must be positive");
  }
}

TEST_F(IqDemodulationAlgorithmTest, ParametersCarryTheirHints) {
  Properties p;
  algorithm->configuration(&p);
  EXPECT_EQ(p.paramAttribute("samplingFrequency", "max"), "200");
  EXPECT_EQ(p.paramAttribute("demodulationFrequency", "max"), "50");
  EXPECT_EQ(p.paramAttribute("demodulationFrequency", "suffix"), "MHz");
  EXPECT_EQ(p.paramAttribute("decimationFactor", "max"), "20");
  // Decimation defaults to 1.
  EXPECT_EQ(p.paramOr("decimationFactor", 0), 1);

  // Unset frequencies are stored unset and read back unset.
  std::optional<double> fs = 1.0;
  ASSERT_TRUE(p.param("samplingFrequency", fs));
  EXPECT_FALSE(fs);
  auto other = std::make_unique<IqDemodulationAlgorithm>(set.get());
  // A configuration read back from a second algorithm equals the one it was given, so unset
  // frequencies survive the round trip.
  other->configure(&p);
  Properties again;
  other->configuration(&again);
  EXPECT_EQ(again, p);
}

TEST(IqDemodulationFactoryTest, TakesOneChannelSetsAndVolumeStreams) {
  auto set = channelDataSet(2, acquisition(kSamplingHz, kPulseHz));
  Algorithm* out = nullptr;
  // With an output pointer the factory creates the algorithm, and the caller owns it. With nullptr
  // it only reports compatibility.
  ASSERT_TRUE(IqDemodulationAlgorithm::createCompatible(DataList{set.get()}, &out));
  std::unique_ptr<Algorithm> created(out);
  EXPECT_TRUE(dynamic_cast<IqDemodulationAlgorithm*>(created.get()));

  auto single2d = channelDataSet(1, acquisition(kSamplingHz, kPulseHz), {8, 64, 1});
  EXPECT_TRUE(IqDemodulationAlgorithm::createCompatible(DataList{single2d.get()}, nullptr));
  // Exactly one set is accepted; two are refused.
  EXPECT_FALSE(IqDemodulationAlgorithm::createCompatible(DataList{set.get(), single2d.get()}, nullptr));

  auto iq = std::make_unique<SharedImageSet>();
  iq->setModality(4);
  iq->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(8, 64, 2), 2)));
  // A set of two-channel float images is refused.
  EXPECT_FALSE(IqDemodulationAlgorithm::createCompatible(DataList{iq.get()}, nullptr));

  ImageStream images(ImageStream::Kind2D);
  // A 2D image stream is refused, and a volume stream is accepted.
  EXPECT_FALSE(IqDemodulationAlgorithm::createCompatible(DataList{&images}, nullptr));
  ImageStream volumes(ImageStream::KindVolume);
  EXPECT_TRUE(IqDemodulationAlgorithm::createCompatible(DataList{&volumes}, nullptr));
  out = nullptr;
  ASSERT_TRUE(IqDemodulationAlgorithm::createCompatible(DataList{&volumes}, &out));
  std::unique_ptr<Algorithm> executorOwner(out);
  // For a stream, the factory returns an executor wrapping the algorithm, not the algorithm
  // itself.
  auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(out);
  ASSERT_TRUE(executor);
  EXPECT_EQ(executor->streamAlgorithmName(), "IQ Demodulation");
  // The executor does not block, and its queue holds one item.
  EXPECT_FALSE(executor->forceBlocking.value());
  EXPECT_EQ(executor->queueSize.value(), 1);
}

}  // namespace
}  // namespace Valdoran::US
