/*
 * Checks BeamformingAlgorithm from its stored parameters through to beamformed images. The areas
 * covered are createCompatible's answers, the errors processImage logs when it refuses a frame,
 * output shapes, overrides and components, and the caching of the GPU beamformer and the
 * sample-position map. It also covers compute over whole sets, with failures, cancellation and
 * exceptions, concurrent frames while parameters change, and the positions of point-scatterer
 * peaks. Frames are synthesised by PointScattererPhantom through frameOf and paired with
 * componentsOf. The fixture's expectRefused requires a null image, no components and a logged
 * error. CopyHook runs test code whenever a component list is copied, which places a cancel or a
 * throw in the middle of a frame.
 */
#include "beamforming/BeamformingAlgorithm.h"

#include "tests/beamforming/BeamformingTestSupport.h"

#include "acquisition/ChannelDataLayout.h"
#include "gpu/Beamforming.h"
#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/core/Properties.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <thread>

namespace Valdoran::US {
namespace {

using namespace Testing;
using Result = SequentialImageProcessor::Result;

/// A component that runs a test's action whenever it is copied, as the
/// algorithm does when it assembles a frame's components.
class CopyHook : public DataComponent<CopyHook> {
 public:
  // The action may be empty, and then a copy does nothing extra.
  explicit CopyHook(std::function<void()> action) : m_action(std::move(action)) {}
  // Only copy construction runs the action, after the base and the action have been copied. Copy
  // assignment is defaulted and never triggers it.
  CopyHook(CopyHook const& other) : DataComponent<CopyHook>(other), m_action(other.m_action) {
    if (m_action) m_action();
  }
  CopyHook& operator=(CopyHook const&) = default;
  // All hooks compare equal, so comparisons of component lists ignore them.
  bool operator==(CopyHook const&) const { return true; }
  std::string id() const override { return "CopyHook"; }

 private:
  std::function<void()> m_action;
};

// A lone FrameAcquisition is the smallest list that processImage accepts as channel data. An empty
// list is refused as "not channel data".
DataComponentList componentsOf(FrameAcquisition const& acquisition) {
  DataComponentList list;
  list.add(std::make_unique<FrameAcquisition>(acquisition));
  return list;
}

// The default is a single scatterer at 15 mm depth on the axis, with an envelope waveform. A float
// frame is scaled by 1.0 and any other pixel type by 1000.0.
std::shared_ptr<SharedImage> frameOf(FrameAcquisition const& acquisition, std::vector<Eigen::Vector3d> scatterers = {{0.0, 15.0, 0.0}},
                                     PixelType type = PixelType::Float,
                                     ChannelDataLayout const& layout = ChannelDataLayout()) {
  return PointScattererPhantom(std::move(scatterers))
      .channelData(acquisition, type, PointScattererPhantom::Waveform::Envelope, layout, 0,
                   type == PixelType::Float ? 1.0 : 1000.0);
}

Eigen::Vector3i dimensionsOf(Result const& result) { return result.first->descriptor().dimensions(); }

/// Linear geometry of the given width and depth.
std::unique_ptr<FrameGeometryLinear> linearGeometry(double width, double depth) {
  auto geometry = std::make_unique<FrameGeometryLinear>();
  geometry->setWidth(width);
  geometry->setDepth(depth);
  return geometry;
}

class BeamformingAlgorithmTest : public ::testing::Test {
 protected:
  // Every fixture test starts at 64 lines × 128 samples, whereas a new algorithm stores 512 × 512.
  void SetUp() override { algorithm.outputSize = Eigen::Vector2i(64, 128); }

  Result run(SharedImage const& image, DataComponentList const& components) {
    return algorithm.processImage(image, components);
  }
  // The frame is synthesised from the acquisition itself, so its slices and samples match the
  // acquisition unless a test changes one of them.
  Result run(FrameAcquisition const& acquisition) { return run(*frameOf(acquisition), componentsOf(acquisition)); }

  /// Expects the frame to be refused with an error containing `message`.
  void expectRefused(SharedImage const& image, DataComponentList const& components, std::string const& message) {
    // Errors are captured only around this one call. A refusal must give a null image, an empty
    // component list and the message under the source "BeamformingAlgorithm".
    Log::Capture log(Log::Error);
    Result const result = run(image, components);
    EXPECT_EQ(result.first, nullptr);
    EXPECT_TRUE(result.second.empty());
    EXPECT_TRUE(log.contains(Log::Error, message, "BeamformingAlgorithm")) << "expected: " << message;
  }

  // The algorithm has no input data, so tests drive processImage directly.
  BeamformingAlgorithm algorithm{nullptr};
};

// ---------------------------------------------------------------------------
// Parameters

TEST(BeamformingAlgorithmParameters, StoredFormHoldsValuesDefaultsAndAttributes) {
  // The stored form lists the five parameters in this order, each with its value and default as
  // text. fNumber and outputValueScaling carry min, max and step attributes, and outputSize
  // carries none. beamformerType is stored as the index 0, with its choices in the "values"
  // attribute.
  BeamformingAlgorithm algorithm(nullptr);
  Properties p;
  algorithm.configuration(&p);
  EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"fNumber", "coherentCompounding", "outputSize",
                                                      "outputValueScaling", "beamformerType"}));
  EXPECT_EQ(p.paramText("outputSize"), "512 512");
  EXPECT_EQ(p.paramDefaultText("outputSize"), "512 512");
  EXPECT_EQ(p.paramText("coherentCompounding"), "1");
  EXPECT_EQ(p.paramAttribute("fNumber", "min"), "0.1");
  EXPECT_EQ(p.paramAttribute("fNumber", "max"), "4");
  EXPECT_EQ(p.paramAttribute("fNumber", "step"), "0.1");
  EXPECT_EQ(p.paramAttribute("outputValueScaling", "min"), "0");
  EXPECT_EQ(p.paramAttribute("outputValueScaling", "max"), "10");
  EXPECT_EQ(p.paramAttribute("outputValueScaling", "step"), "0.01");
  EXPECT_TRUE(p.paramAttributes("outputSize").empty());
  EXPECT_EQ(p.paramType("beamformerType"), 8);
  EXPECT_EQ(p.paramText("beamformerType"), "0");
  EXPECT_EQ(p.paramDefaultText("beamformerType"), "0");
  EXPECT_EQ(p.paramAttribute("beamformerType", "values"),
            "Unweighted Das, Hamming Das, Tukey Das, Debug: Aperture Size, Debug: Aperture Start, Debug: ApertureEnd");
}

// Configuring twice with the same properties must signal the type change only once, so signals
// fire only on real changes. Index 2 is the third choice, TukeyDas. fNumber is absent from the
// properties and keeps its default of 1.0. The stored form must then restore both values into a
// fresh algorithm.
TEST(BeamformingAlgorithmParameters, ReadingSignalsOnlyChangesAndKeepsAbsentKeys) {
  BeamformingAlgorithm algorithm(nullptr);
  int changes = 0;
  algorithm.beamformerType.signalValueChanged.connect([&](BeamformerType) { ++changes; });
  Properties p;
  p.setParam("beamformerType", 2);
  p.setParam("outputSize", Eigen::Vector2i(128, 300));
  algorithm.configure(&p);
  algorithm.configure(&p);
  EXPECT_EQ(algorithm.beamformerType.value(), BeamformerType::TukeyDas);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(algorithm.outputSize.value(), Eigen::Vector2i(128, 300));
  EXPECT_EQ(algorithm.fNumber.value(), 1.0);

  Properties stored;
  algorithm.configuration(&stored);
  BeamformingAlgorithm restored(nullptr);
  restored.configure(&stored);
  EXPECT_EQ(restored.beamformerType.value(), BeamformerType::TukeyDas);
  EXPECT_EQ(restored.outputSize.value(), Eigen::Vector2i(128, 300));
}

// ---------------------------------------------------------------------------
// createCompatible

TEST(BeamformingAlgorithmCreateCompatible, OneStreamGivesAnExecutorNamedBeamforming) {
  // With a volume stream and a channel-data set, createCompatible is expected to give a
  // StreamAlgorithmExecutor over the stream, named "Beamforming", with no algorithm yet,
  // non-blocking and with a queue of one.
  ImageStream stream(ImageStream::KindVolume);
  auto set = channelDataSet(focusedAcquisition(4), 1);
  Algorithm* a = nullptr;
  ASSERT_TRUE(BeamformingAlgorithm::createCompatible(DataList{&stream, set.get()}, &a));
  // The caller owns whatever createCompatible creates.
  std::unique_ptr<Algorithm> owned(a);
  auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(a);
  ASSERT_NE(executor, nullptr);
  EXPECT_EQ(executor->inputStream(), &stream);
  EXPECT_EQ(executor->algorithm(), nullptr);
  EXPECT_EQ(executor->streamAlgorithmName(), "Beamforming");
  EXPECT_FALSE(executor->forceBlocking.value());
  EXPECT_EQ(executor->queueSize.value(), 1);
}

// Only a single channel-data set with one channel, whose FrameAcquisition sits on the frame or on
// the set, is accepted. Two sets, three channels, no acquisition, a 2D stream or nothing at all
// are refused.
TEST(BeamformingAlgorithmCreateCompatible, AnswersForSetsAndCreatesOnlyWhenAsked) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  auto channelData = channelDataSet(acquisition, 2);
  auto other = channelDataSet(acquisition, 1);

  auto threeChannels = std::make_unique<SharedImageSet>();
  threeChannels->setModality(ChannelDataModality);
  threeChannels->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {8, 8, 1}, 3)));
  threeChannels->elementwiseComponents().components(0).add(std::make_unique<FrameAcquisition>(acquisition));

  auto withoutAcquisition = std::make_unique<SharedImageSet>();
  withoutAcquisition->setModality(ChannelDataModality);
  withoutAcquisition->add(frameOf(acquisition));

  auto onTheSet = std::make_unique<SharedImageSet>();
  onTheSet->setModality(ChannelDataModality);
  onTheSet->add(frameOf(acquisition));
  onTheSet->components().add(std::make_unique<FrameAcquisition>(acquisition));

  ImageStream stream2d(ImageStream::Kind2D);
  struct Case {
    char const* what;
    DataList data;
    bool expected;
  } const cases[] = {
      {"channel-data set", {channelData.get()}, true},
      {"acquisition on the set only", {onTheSet.get()}, true},
      {"two channel-data sets", {channelData.get(), other.get()}, false},
      {"three channels", {threeChannels.get()}, false},
      {"no frame acquisition", {withoutAcquisition.get()}, false},
      {"stream of kind 5", {&stream2d}, false},
      {"nothing", {}, false},
  };
  // Each case is asked twice. With a null out-pointer createCompatible only answers. With a
  // pointer it must create a BeamformingAlgorithm exactly when it answers yes.
  for (auto const& c : cases) {
    EXPECT_EQ(BeamformingAlgorithm::createCompatible(c.data, nullptr), c.expected) << c.what;
    Algorithm* a = nullptr;
    EXPECT_EQ(BeamformingAlgorithm::createCompatible(c.data, &a), c.expected) << c.what;
    // This takes ownership even when nothing was created, in which case a is null.
    std::unique_ptr<Algorithm> owned(a);
    EXPECT_EQ(dynamic_cast<BeamformingAlgorithm*>(a) != nullptr, c.expected) << c.what;
  }
}

// ---------------------------------------------------------------------------
// processImage: refusals

TEST_F(BeamformingAlgorithmTest, RefusesFramesItCannotBeamform) {
  // These are three separate refusals: no FrameAcquisition at all, an unsigned-short frame named
  // by its descriptor, and fewer regions than events.
  FrameAcquisition const focused = focusedAcquisition(4);
  auto const frame = frameOf(focused);

  expectRefused(*frame, DataComponentList{}, "Input data is not channel data");

  SharedImage const unsignedFrame(ImageDescriptor(PixelType::UShort, {64, 100, 4}, 1));
  expectRefused(unsignedFrame, componentsOf(focused),
                "Unsupported input type: " + unsignedFrame.descriptor().toString());

  // Four events, three regions of the acquisition's own.
  FrameAcquisition missingRegion = focused;
  // This keeps the acquisition's own first three regions, so only the count is wrong.
  BeamformingRois three;
  for (int i = 0; i < 3; ++i) three.add(focused.rois()->roi(i));
  *missingRegion.rois() = three;
  expectRefused(*frame, componentsOf(missingRegion),
                "Number of ROIs in the BeamformingRois DataComponent does not match number of events");
}

// Outside focused mode at least 1 line and 2 samples are needed, and the message quotes both
// values. With focused events a width of 0 is accepted, because the width becomes the event count:
// 4.
TEST_F(BeamformingAlgorithmTest, RefusesOutputSizesWithoutALineOrTwoSamples) {
  FrameAcquisition const planeWaves = planeWaveAcquisition(2);
  auto const frame = frameOf(planeWaves);
  for (Eigen::Vector2i size : {Eigen::Vector2i(0, 128), Eigen::Vector2i(-3, 128), Eigen::Vector2i(64, 1),
                               Eigen::Vector2i(64, 0), Eigen::Vector2i(64, -5)}) {
    algorithm.outputSize = size;
    expectRefused(*frame, componentsOf(planeWaves),
                  "Invalid outputSize (" + std::to_string(size.x()) + ", " + std::to_string(size.y()) +
                      "): at least 1 line and 2 samples per line are required");
  }
  // In focused mode the lines are the events: x is not used.
  algorithm.outputSize = Eigen::Vector2i(0, 128);
  Result const result = run(focusedAcquisition(4));
  ASSERT_NE(result.first, nullptr);
  EXPECT_EQ(dimensionsOf(result), Eigen::Vector3i(4, 128, 1));
}

/// Absurd output sizes are refused before the map or the image is allocated
/// (before, 100000 x 100000 failed only at an allocation, a focused height of
/// 1e8 filled gigabytes of scan-line map first), with the size named.
TEST_F(BeamformingAlgorithmTest, RefusesOutputSizesBeyondTheImageLimitsBeforeAllocating) {
  // Each axis is capped at 16384 pixels, and the element count at 268435456, which is 16384 ×
  // 16384. In focused mode the width is the event count, giving 4 × 1e8. Without coherent
  // compounding there is one slice per event, so 16384 × 16384 × 2 = 536870912 elements exceeds
  // the cap, although no single axis does.
  struct Case {
    char const* name;
    FrameAcquisition acquisition;
    Eigen::Vector2i size;
    bool coherent;
    char const* message;
  };
  Case const cases[] = {
      {"focused height of 1e8", focusedAcquisition(4), {64, 100000000}, true,
       "The beamformed image for outputSize (64, 100000000) and 4 events cannot be created: an image of 4 x "
       "100000000 x 1 pixels with 1 channel exceeds 16384 pixels along an axis"},
      {"100000 x 100000", planeWaveAcquisition(2), {100000, 100000}, true,
       "The beamformed image for outputSize (100000, 100000) and 2 events cannot be created: an image of 100000 x "
       "100000 x 1 pixels with 1 channel exceeds 16384 pixels along an axis"},
      {"a slice per event", planeWaveAcquisition(2), {16384, 16384}, false,
       "an image of 16384 x 16384 x 2 pixels with 1 channel has 536870912 elements, more than 268435456"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    algorithm.outputSize = c.size;
    algorithm.coherentCompounding = c.coherent;
    expectRefused(*frameOf(c.acquisition), componentsOf(c.acquisition), c.message);
    // A refused size must leave no cached map behind.
    EXPECT_EQ(algorithm.cachedSamplePositions(), nullptr) << "no map was built";
  }
}

// NaN, zero, negative and infinite fNumbers are refused. The message's value is formatted by a
// stream so that its text matches "nan" and "inf". 0.1, the lowest value of the stored range, is
// accepted.
TEST_F(BeamformingAlgorithmTest, RefusesFNumbersThatAreNotPositiveAndFinite) {
  FrameAcquisition const focused = focusedAcquisition(4);
  auto const frame = frameOf(focused);
  for (double f : {std::numeric_limits<double>::quiet_NaN(), 0.0, -1.0, std::numeric_limits<double>::infinity()}) {
    algorithm.fNumber = f;
    std::ostringstream value;
    value << f;
    expectRefused(*frame, componentsOf(focused), "Invalid fNumber " + value.str() + ": it must be a positive finite number");
  }
  algorithm.fNumber = 0.1;
  EXPECT_NE(run(focused).first, nullptr);
}

/// Frames that do not fit their acquisition, and acquisitions without usable
/// timing, once gave images without an error; the beamformer names the value.
TEST_F(BeamformingAlgorithmTest, RefusesFramesWhoseSlicesOrTimingDoNotFitTheAcquisition) {
  double const nan = std::numeric_limits<double>::quiet_NaN();
  FrameAcquisition const four = focusedAcquisition(4);
  // Each builder changes one value of a copy of the four-event acquisition. The sampling frequency
  // is set for the whole acquisition, so event 0 is the one reported.
  auto withSampling = [&](double f) {
    FrameAcquisition a = four;
    a.setReceiveSamplingFrequency(f);
    return a;
  };
  FrameAcquisition noSpeed = four;
  noSpeed.events()[2].transmit.speedOfSound = nan;
  // A record that starts at no time places every sample nowhere.
  auto startingAt = [&](double t) {
    FrameAcquisition a = four;
    a.events()[3].receive.startTime = t;
    return a;
  };
  double const inf = std::numeric_limits<double>::infinity();
  struct Case {
    char const* name;
    std::shared_ptr<SharedImage> frame;
    FrameAcquisition acquisition;
    char const* message;
  };
  Case const cases[] = {
      {"fewer slices than events", frameOf(focusedAcquisition(3)), four,
       "Cannot beamform the frame: the frame holds 3 events, the acquisition 4"},
      {"10 samples of a longer receive window",
       PointScattererPhantom({{0.0, 15.0, 0.0}})
           .channelData(four, PixelType::Float, PointScattererPhantom::Waveform::Envelope, ChannelDataLayout(), 10, 1.0),
       four, "Cannot beamform the frame: the frame holds 10 samples, the acquisition records "},
      {"sampling frequency not a number", frameOf(four), withSampling(nan),
       "Cannot beamform event 0: its sampling frequency nan Hz is not a positive finite number"},
      {"no sampling frequency", frameOf(four), withSampling(0.0),
       "Cannot beamform event 0: its sampling frequency 0 Hz is not a positive finite number"},
      {"speed of sound not a number", frameOf(four), noSpeed,
       "Cannot beamform event 2: its speed of sound nan mm/s is not a positive finite number"},
      {"start time not a number", frameOf(four), startingAt(nan),
       "Cannot beamform event 3: its receive start time nan s is not a finite number"},
      {"start time infinite", frameOf(four), startingAt(inf),
       "Cannot beamform event 3: its receive start time inf s is not a finite number"},
      {"start time infinitely early", frameOf(four), startingAt(-inf),
       "Cannot beamform event 3: its receive start time -inf s is not a finite number"},
  };
  // These are checked here rather than through expectRefused, with the broader source
  // "Beamforming", and without requiring an empty component list.
  for (auto const& c : cases) {
    Log::Capture log(Log::Error);
    Result const result = run(*c.frame, componentsOf(c.acquisition));
    EXPECT_EQ(result.first, nullptr) << c.name;
    EXPECT_TRUE(log.contains(Log::Error, c.message, "Beamforming")) << c.name;
  }
}

TEST_F(BeamformingAlgorithmTest, RefusesFramesWithoutGeometryOrRegions) {
  // An acquisition built from its transducer and events alone has no frame geometry and no
  // regions.
  FrameAcquisition const generated = focusedAcquisition(4);
  // Given event by event: no geometry and no regions.
  FrameAcquisition const bare(generated.transducer(), generated.events());
  auto const frame = frameOf(generated);
  expectRefused(*frame, componentsOf(bare),
                "The frame has no frame geometry: neither its FrameAcquisition nor a FrameGeometryMetadata component "
                "holds one");

  // An override geometry cannot stand alone in focused mode, because it is compared with the
  // acquisition's own geometry, which is absent.
  DataComponentList withGeometry = componentsOf(bare);
  withGeometry.add(std::make_unique<FrameGeometryMetadata>(linearGeometry(20.0, 30.0)));
  // Focused mode compares a geometry override with the acquisition's, which is missing.
  expectRefused(*frame, withGeometry,
                "In focused mode, a frame geometry override needs the frame geometry of the FrameAcquisition");

  // Outside focused mode the override is taken; the missing regions fail at the map.
  FrameAcquisition const planeWaves = planeWaveAcquisition(2);
  // With plane waves the same override is accepted, and the frame then fails when the
  // sample-position map is built, for lack of regions.
  FrameAcquisition const barePlaneWaves(planeWaves.transducer(), planeWaves.events());
  DataComponentList planeWithGeometry = componentsOf(barePlaneWaves);
  planeWithGeometry.add(std::make_unique<FrameGeometryMetadata>(linearGeometry(20.0, 30.0)));
  expectRefused(*frameOf(planeWaves), planeWithGeometry,
                "Failed to create sampling position map: Invalid frame geometry or beamforming ROIs: the frame has no "
                "beamforming ROIs; add a BeamformingRois component");

  // A region override in focused mode needs the acquisition's scan lines.
  FrameAcquisition noLines = generated;
  *noLines.rois() = BeamformingRois();
  // The acquisition's regions are emptied and an override supplies them. Focused mode still
  // refuses, because the override can only be checked against the acquisition's own scan lines.
  DataComponentList regionOverride = componentsOf(noLines);
  regionOverride.add(std::make_unique<BeamformingRois>(*generated.rois()));
  expectRefused(*frame, regionOverride, "In focused mode, a ROI override must only change the depth");
}

// ---------------------------------------------------------------------------
// processImage: output shape, overrides and components

TEST_F(BeamformingAlgorithmTest, FocusedFramesHaveOneLinePerEventWhateverTheCompounding) {
  // With 128 focused events the width of 256 is ignored and the height of 600 is used, with one
  // slice whether compounding is on or off.
  FrameAcquisition const acquisition = focusedAcquisition(128);
  auto const frame = frameOf(acquisition);
  algorithm.outputSize = Eigen::Vector2i(256, 600);
  for (bool coherent : {true, false}) {
    algorithm.coherentCompounding = coherent;
    Result const result = run(*frame, componentsOf(acquisition));
    ASSERT_NE(result.first, nullptr);
    EXPECT_EQ(dimensionsOf(result), Eigen::Vector3i(128, 600, 1)) << "coherent " << coherent;
  }
}

// The beamformer is expected to be kept for as long as the acquisition stays the same. The map is
// kept for as long as the acquisition and the sample grid stay the same. Changing the fNumber
// keeps both. A height of 200 builds a new map but keeps the beamformer. Changing one event's
// pulse frequency builds a new beamformer.
TEST_F(BeamformingAlgorithmTest, BuildsTheGpuStateOncePerAcquisitionAndReusesTheMap) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  ASSERT_NE(run(acquisition).first, nullptr);
  auto const beamformer = algorithm.cachedBeamformer();
  auto const map = algorithm.cachedSamplePositions();
  ASSERT_NE(beamformer, nullptr);
  ASSERT_NE(map, nullptr);

  ASSERT_NE(run(acquisition).first, nullptr);
  EXPECT_EQ(algorithm.cachedBeamformer(), beamformer);
  EXPECT_EQ(algorithm.cachedSamplePositions(), map);

  // Another parameter that leaves the prescan grid alone keeps the map.
  algorithm.fNumber = 2.0;
  ASSERT_NE(run(acquisition).first, nullptr);
  EXPECT_EQ(algorithm.cachedSamplePositions(), map);

  // More samples per line: a new map for the same acquisition.
  algorithm.outputSize = Eigen::Vector2i(64, 200);
  ASSERT_NE(run(acquisition).first, nullptr);
  EXPECT_EQ(algorithm.cachedBeamformer(), beamformer);
  EXPECT_NE(algorithm.cachedSamplePositions(), map);
  EXPECT_EQ(algorithm.cachedSamplePositions()->descriptor().height(), 200);

  FrameAcquisition changed = acquisition;
  changed.events()[1].transmit.pulseFrequency = 6e6;
  ASSERT_NE(run(changed).first, nullptr);
  EXPECT_NE(algorithm.cachedBeamformer(), beamformer);
}

TEST_F(BeamformingAlgorithmTest, KeepsItsCachesWhenAFrameFails) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  ASSERT_NE(run(acquisition).first, nullptr);
  auto const beamformer = algorithm.cachedBeamformer();
  auto const map = algorithm.cachedSamplePositions();
  // Two changes are made: the regions are emptied so the map must fail, and the pulse frequency
  // changes so the beamformer is rebuilt first.
  FrameAcquisition broken = acquisition;
  *broken.rois() = BeamformingRois();
  broken.events()[0].transmit.pulseFrequency = 6e6;
  Log::Capture log(Log::Error);
  EXPECT_EQ(run(*frameOf(acquisition), componentsOf(broken)).first, nullptr);
  // The state of the failed frame's acquisition is built, the map stays.
  EXPECT_NE(algorithm.cachedBeamformer(), beamformer);
  EXPECT_EQ(algorithm.cachedSamplePositions(), map);
}

TEST_F(BeamformingAlgorithmTest, FocusedGeometryOverrideMayOnlyChangeTheDepth) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  auto const frame = frameOf(acquisition);
  // The deeper override keeps everything but the depth, so the sample spacing becomes 45 / 128 ≈
  // 0.352 mm and the output geometry reports 45 mm.
  FrameGeometry const& own = *acquisition.frameGeometry()->frameGeometry();

  std::unique_ptr<FrameGeometry> deeper = own.clone();
  deeper->setDepth(45.0);
  DataComponentList list = componentsOf(acquisition);
  list.add(std::make_unique<FrameGeometryMetadata>(std::move(deeper)));
  Result const result = run(*frame, list);
  ASSERT_NE(result.first, nullptr);
  EXPECT_DOUBLE_EQ(result.first->descriptor().spacing().y(), 45.0 / 128);
  auto const* geometry = result.second.get<FrameGeometryMetadata>()->frameGeometry();
  EXPECT_DOUBLE_EQ(geometry->depth(), 45.0);

  // The static_cast relies on the focused acquisition's geometry being linear, so that width and
  // steering can be changed.
  auto wider = std::unique_ptr<FrameGeometryLinear>(static_cast<FrameGeometryLinear*>(own.clone().release()));
  wider->setWidth(wider->width() + 1.0);
  auto steered = std::unique_ptr<FrameGeometryLinear>(static_cast<FrameGeometryLinear*>(own.clone().release()));
  steered->setSteeringAngle(5.0);
  for (auto* changed : {wider.get(), steered.get()}) {
    DataComponentList refused = componentsOf(acquisition);
    refused.add(std::make_unique<FrameGeometryMetadata>(changed->clone()));
    expectRefused(*frame, refused, "In focused mode, a frame geometry override must only change the depth");
  }
}

TEST_F(BeamformingAlgorithmTest, FocusedRegionOverrideMayOnlyShortenTheScanLines) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  auto const frame = frameOf(acquisition);
  BeamformingRois shorter;
  // Each region's second point is moved halfway towards its first, which halves every scan line.
  for (int i = 0; i < 4; ++i) {
    auto points = acquisition.rois()->roi(i).points();
    points[1] = points[0] + 0.5 * (points[1] - points[0]);
    shorter.add(Geometry::Polygon2D(points));
  }
  DataComponentList list = componentsOf(acquisition);
  list.add(std::make_unique<BeamformingRois>(shorter));
  Result const result = run(*frame, list);
  ASSERT_NE(result.first, nullptr);
  // The lower half of every line has no sample position: invalid output.
  MemImage const& image = *result.first->mem();
  // Row 10 lies in the kept upper half, while row 100 of 128 lies beyond row 64 and must be NaN.
  EXPECT_FALSE(std::isnan(image.valueAsDouble(1, 10, 0)));
  EXPECT_TRUE(std::isnan(image.valueAsDouble(1, 100, 0)));

  // Shifting one region sideways by 0.01 mm changes more than the depth and is refused.
  BeamformingRois shifted = shorter;
  auto points = shifted.roi(2).points();
  for (auto& p : points) p.x() += 0.01;
  shifted.roi(2) = Geometry::Polygon2D(points);
  DataComponentList refused = componentsOf(acquisition);
  refused.add(std::make_unique<BeamformingRois>(shifted));
  expectRefused(*frame, refused, "In focused mode, a ROI override must only change the depth");
}

TEST_F(BeamformingAlgorithmTest, ScanLinesOutsideFocusedModeLimitTheOutputWidth) {
  // A single focused beam is not focused mode: the output would have
  // "outputSize" x lines, but its map has one scan line.
  FrameAcquisition const single = focusedAcquisition(1);
  ASSERT_EQ(single.events().size(), 1u);
  algorithm.outputSize = Eigen::Vector2i(64, 128);
  for (bool coherent : {true, false}) {
    algorithm.coherentCompounding = coherent;
    Result const result = run(single);
    ASSERT_NE(result.first, nullptr);
    EXPECT_EQ(dimensionsOf(result), Eigen::Vector3i(1, 128, 1)) << "coherent " << coherent;
    EXPECT_EQ(result.second.get<FrameGeometryMetadata>()->frameGeometry()->imgDescPrescan().width(), 1);
  }
}

TEST_F(BeamformingAlgorithmTest, OutputComponentsDescribeThePrescanImage) {
  FrameAcquisition const acquisition = focusedAcquisition(4);
  // The frame is synthesised in this permuted layout and the layout is passed as a component, so
  // beamforming must read through it. The result has to match the default-layout image value for
  // value, including where the default image has NaN.
  ChannelDataLayout const layout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels, ChannelDataLayout::SlowTime);
  DataComponentList list = componentsOf(acquisition);
  list.add(std::make_unique<ChannelDataLayout>(layout));
  list.add(std::make_unique<CopyHook>(nullptr));
  Result const permuted = run(*frameOf(acquisition, {{0.0, 15.0, 0.0}}, PixelType::Float, layout), list);
  ASSERT_NE(permuted.first, nullptr);
  Result const plain = run(acquisition);
  ASSERT_NE(plain.first, nullptr);

  // The layout was used: both layouts give the same image.
  MemImage const& a = *permuted.first->mem();
  MemImage const& b = *plain.first->mem();
  ASSERT_EQ(a.descriptor().dimensions(), b.descriptor().dimensions());
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 4; ++x) {
      double const va = a.valueAsDouble(x, y, 0), vb = b.valueAsDouble(x, y, 0);
      if (std::isnan(vb))
        EXPECT_TRUE(std::isnan(va));
      else
        EXPECT_FLOAT_EQ(va, vb) << x << ", " << y;
    }

  // In the output the layout is dropped, while the acquisition, the hook, the geometry and the
  // metadata are carried. The prescan descriptor is 4 × 128 float, not metric, with a spacing of
  // depth / 128.
  DataComponentList const& out = permuted.second;
  EXPECT_EQ(out.get<ChannelDataLayout>(), nullptr);
  ASSERT_NE(out.get<FrameAcquisition>(), nullptr);
  EXPECT_EQ(*out.get<FrameAcquisition>(), acquisition);
  EXPECT_NE(out.get<CopyHook>(), nullptr);
  auto const* geometry = out.get<FrameGeometryMetadata>();
  ASSERT_NE(geometry, nullptr);
  ImageDescriptor const prescan = geometry->frameGeometry()->imgDescPrescan();
  EXPECT_EQ(prescan.dimensions(), Eigen::Vector3i(4, 128, 1));
  EXPECT_EQ(prescan.pixelType(), PixelType::Float);
  EXPECT_DOUBLE_EQ(prescan.spacing().y(), acquisition.frameGeometry()->frameGeometry()->depth() / 128);
  EXPECT_FALSE(prescan.isMetric());
  ASSERT_NE(out.get<UltrasoundMetadata>(), nullptr);
  EXPECT_EQ(*out.get<UltrasoundMetadata>(), *acquisition.ultrasoundMetadata());
  EXPECT_FALSE(out.get<UltrasoundMetadata>()->isScanConverted());
}

TEST_F(BeamformingAlgorithmTest, CopiesTheScanConvertedFlagOfTheAcquisition) {
  // An acquisition given event by event keeps the default metadata, which
  // says scan-converted; a frame's own metadata does not count.
  FrameAcquisition const generated = focusedAcquisition(1);
  FrameAcquisition const bare(generated.transducer(), generated.events());
  ASSERT_TRUE(bare.ultrasoundMetadata()->isScanConverted());
  DataComponentList list = componentsOf(bare);
  list.add(std::make_unique<FrameGeometryMetadata>(generated.frameGeometry()->frameGeometry()->clone()));
  list.add(std::make_unique<BeamformingRois>(*generated.rois()));
  UltrasoundMetadata own;
  own.setScanConverted(false);
  list.add(std::make_unique<UltrasoundMetadata>(own));
  Result const result = run(*frameOf(generated), list);
  ASSERT_NE(result.first, nullptr);
  EXPECT_TRUE(result.second.get<UltrasoundMetadata>()->isScanConverted());
}

/// Plane waves have polygon regions, whose maps run on OpenGL.
class BeamformingAlgorithmUltrafast : public BeamformingAlgorithmTest {
 protected:
  // The resources live for as long as each test of this fixture.
  PluginResources m_resources;
};

// Plane waves give outputSize lines: 5 slices without compounding and 1 with coherent compounding.
// The map always holds one slice per region, here 48 × 96 × 5.
TEST_F(BeamformingAlgorithmUltrafast, PlaneWavesGiveOutputSizeLinesAndOneSlicePerEventUnlessCompounded) {
  FrameAcquisition const acquisition = planeWaveAcquisition(5);
  auto const frame = frameOf(acquisition);
  algorithm.outputSize = Eigen::Vector2i(48, 96);
  for (bool coherent : {false, true}) {
    algorithm.coherentCompounding = coherent;
    Result const result = run(*frame, componentsOf(acquisition));
    ASSERT_NE(result.first, nullptr);
    EXPECT_EQ(dimensionsOf(result), Eigen::Vector3i(48, 96, coherent ? 1 : 5));
  }
  // A polygon map has one slice per region over the whole grid.
  EXPECT_EQ(algorithm.cachedSamplePositions()->descriptor().dimensions(), Eigen::Vector3i(48, 96, 5));
}

TEST_F(BeamformingAlgorithmUltrafast, AGeometryOverrideOutsideFocusedModeIsTakenAsItIs) {
  // The override's width and depth are taken as they are, so the spacing is 25 / 128 with the
  // fixture's 128 samples.
  FrameAcquisition const acquisition = planeWaveAcquisition(2, 0.0);
  DataComponentList list = componentsOf(acquisition);
  list.add(std::make_unique<FrameGeometryMetadata>(linearGeometry(12.0, 25.0)));
  Result const result = run(*frameOf(acquisition), list);
  ASSERT_NE(result.first, nullptr);
  auto const* geometry = dynamic_cast<FrameGeometryLinear const*>(result.second.get<FrameGeometryMetadata>()->frameGeometry());
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->width(), 12.0);
  EXPECT_EQ(geometry->depth(), 25.0);
  EXPECT_DOUBLE_EQ(result.first->descriptor().spacing().y(), 25.0 / 128);
}

// ---------------------------------------------------------------------------
// compute

class BeamformingAlgorithmCompute : public ::testing::Test {
 protected:
  // Each test starts from a new four-event focused acquisition.
  void SetUp() override { m_acquisition = focusedAcquisition(4); }

  // The algorithm reads the given set, which must outlive it.
  std::unique_ptr<BeamformingAlgorithm> algorithmOver(SharedImageSet const& set) {
    auto algorithm = std::make_unique<BeamformingAlgorithm>(&set);
    algorithm->outputSize = Eigen::Vector2i(64, 64);
    return algorithm;
  }

  // This is null when the first output is not an image set.
  static SharedImageSet* outputOf(OwningDataList& list) { return dynamic_cast<SharedImageSet*>(list.get(0)); }

  FrameAcquisition m_acquisition;
};

// Three frames are expected to run as one "Beamforming" task of 3 steps, all completed. The output
// set keeps the channel-data modality, is marked topDown and takes the input's name. Each frame is
// expected to have the timestamp 40 × i and a FrameGeometryMetadata.
TEST_F(BeamformingAlgorithmCompute, BeamformsEveryFrameWithItsTimestamp) {
  auto input = channelDataSet(m_acquisition, 3);
  input->properties().setParam("name", std::string("probe"));
  auto algorithm = algorithmOver(*input);
  Progress progress;
  algorithm->setProgress(&progress);
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Success);
  ASSERT_EQ(progress.tasks().size(), 1u);
  EXPECT_EQ(progress.tasks()[0]->name(), "Beamforming");
  EXPECT_EQ(progress.tasks()[0]->steps(), 3);
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 3);

  OwningDataList output = algorithm->takeOutput();
  ASSERT_EQ(output.size(), 1u);
  SharedImageSet const* set = outputOf(output);
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->size(), 3u);
  EXPECT_EQ(set->modality(), ChannelDataModality);
  EXPECT_TRUE(set->properties().paramOr("topDown", false));
  EXPECT_EQ(set->properties().paramOr("name", std::string()), "probe");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(set->timestamp(i), 40.0 * static_cast<double>(i));
    EXPECT_EQ(set->get(static_cast<int>(i))->descriptor().dimensions(), Eigen::Vector3i(4, 64, 1));
    EXPECT_NE(set->elementwiseComponents().components(i).get<FrameGeometryMetadata>(), nullptr);
  }
  // The output is handed over once, so a second take is empty.
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

TEST_F(BeamformingAlgorithmCompute, AFailedFrameEndsTheRunWithoutOutput) {
  auto input = channelDataSet(m_acquisition, 0);
  // Frame 2 of 10 is an unsigned-short frame, which processImage refuses. The whole run must then
  // end in Error, with the index and count in the message and no partial set.
  for (int i = 0; i < 10; ++i) {
    input->add(i == 2 ? std::make_shared<SharedImage>(ImageDescriptor(PixelType::UShort, {64, 100, 4}, 1))
                      : frameOf(m_acquisition));
    input->elementwiseComponents().components(static_cast<std::size_t>(i)).add(std::make_unique<FrameAcquisition>(m_acquisition));
  }
  auto algorithm = algorithmOver(*input);
  Log::Capture log(Log::Error);
  algorithm->compute();
  EXPECT_TRUE(log.contains(Log::Error, "Error while beamforming image 2 of 10", "BeamformingAlgorithm"));
  EXPECT_EQ(algorithm->status(), Algorithm::Error);
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

TEST_F(BeamformingAlgorithmCompute, CancellingTheTaskStopsWithStatus8AndNoOutput) {
  auto input = channelDataSet(m_acquisition, 6);
  Progress progress;
  // Frame 3's components cancel the run while it is beamformed.
  input->elementwiseComponents().components(3).add(std::make_unique<CopyHook>([&] {
    for (auto* task : progress.tasks()) task->cancel();
  }));
  auto algorithm = algorithmOver(*input);
  algorithm->setProgress(&progress);
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Cancelled);
  EXPECT_EQ(progress.tasks()[0]->currentStep(), 4);
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

TEST_F(BeamformingAlgorithmCompute, AnExceptionLeavesNoPartialOutput) {
  auto input = channelDataSet(m_acquisition, 5);
  bool armed = false;
  input->elementwiseComponents().components(3).add(std::make_unique<CopyHook>([&] {
    if (armed) throw std::runtime_error("copy failed");
  }));
  // The hook is armed only once it is in place, so only copies made during compute throw. The
  // exception must leave compute while the status is Error and no output is kept.
  armed = true;
  auto algorithm = algorithmOver(*input);
  EXPECT_THROW(algorithm->compute(), std::runtime_error);
  EXPECT_EQ(algorithm->status(), Algorithm::Error);
  EXPECT_TRUE(algorithm->takeOutput().empty());
}

// An empty set is a success and still yields one empty channel-data set marked topDown.
TEST_F(BeamformingAlgorithmCompute, AnEmptySetGivesAnEmptyOutput) {
  auto input = channelDataSet(m_acquisition, 0);
  auto algorithm = algorithmOver(*input);
  algorithm->compute();
  EXPECT_EQ(algorithm->status(), Algorithm::Success);
  OwningDataList output = algorithm->takeOutput();
  ASSERT_EQ(output.size(), 1u);
  ASSERT_NE(outputOf(output), nullptr);
  EXPECT_TRUE(outputOf(output)->empty());
  EXPECT_EQ(outputOf(output)->modality(), ChannelDataModality);
  EXPECT_TRUE(outputOf(output)->properties().paramOr("topDown", false));
}

TEST_F(BeamformingAlgorithmCompute, AFramesOwnComponentsComeBeforeTheSets) {
  // The set says plane waves; the frames carry their own focused acquisition.
  auto input = channelDataSet(m_acquisition, 2);
  input->components().add(std::make_unique<FrameAcquisition>(planeWaveAcquisition(3)));
  input->components().add(std::make_unique<CopyHook>(nullptr));
  auto algorithm = algorithmOver(*input);
  algorithm->compute();
  ASSERT_EQ(algorithm->status(), Algorithm::Success);
  OwningDataList output = algorithm->takeOutput();
  SharedImageSet const* set = outputOf(output);
  ASSERT_NE(set, nullptr);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(set->get(static_cast<int>(i))->descriptor().dimensions(), Eigen::Vector3i(4, 64, 1));
    DataComponentList const& components = set->elementwiseComponents().components(i);
    EXPECT_EQ(*components.get<FrameAcquisition>(), m_acquisition);
    EXPECT_NE(components.get<CopyHook>(), nullptr) << "what the frame lacks comes from the set";
  }
}

// ---------------------------------------------------------------------------
// Threads

TEST(BeamformingAlgorithmConcurrency, FramesOnTwoThreadsWhileParametersChange) {
  // Two workers beamform alternately while a third thread keeps changing all four parameters. Each
  // result must agree with its own prescan descriptor, with a width equal to its event count and a
  // height from one of the two sizes. This holds only if every frame reads its parameters as one
  // consistent set. Failures are counted atomically instead of asserting on the worker threads.
  BeamformingAlgorithm algorithm(nullptr);
  algorithm.outputSize = Eigen::Vector2i(16, 64);
  FrameAcquisition const acquisitions[] = {focusedAcquisition(4), focusedAcquisition(6)};
  std::shared_ptr<SharedImage> const frames[] = {frameOf(acquisitions[0]), frameOf(acquisitions[1])};
  DataComponentList const lists[] = {componentsOf(acquisitions[0]), componentsOf(acquisitions[1])};

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  auto worker = [&](int first) {
    for (int k = 0; k < 12; ++k) {
      // The acquisition switches every three frames. With k / 3 the workers run 0,0,0,1,1,1,… and
      // 1,1,1,0,0,0,…, so both acquisitions are in flight at once and the caches keep changing.
      int const which = (first + k / 3) % 2;
      Result const result = algorithm.processImage(*frames[which], lists[which]);
      if (!result.first) {
        ++failures;
        continue;
      }
      Eigen::Vector3i const size = result.first->descriptor().dimensions();
      ImageDescriptor const prescan =
          result.second.get<FrameGeometryMetadata>()->frameGeometry()->imgDescPrescan();
      bool const consistent = size == prescan.dimensions() && size.x() == (which ? 6 : 4) &&
                              (size.y() == 64 || size.y() == 96) && size.z() == 1;
      if (!consistent) ++failures;
    }
  };
  std::thread changer([&] {
    for (int k = 0; !done; ++k) {
      algorithm.coherentCompounding = k % 2 == 0;
      algorithm.fNumber = 1.0 + 0.5 * (k % 3);
      algorithm.outputSize = Eigen::Vector2i(16, k % 2 ? 96 : 64);
      algorithm.beamformerType = static_cast<BeamformerType>(k % 3);
      std::this_thread::yield();
    }
  });
  std::thread a(worker, 0);
  std::thread b(worker, 1);
  a.join();
  b.join();
  // The changer stops only after both workers have joined, so parameters change throughout every
  // frame.
  done = true;
  changer.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------------------
// End to end

/// Index of the largest finite value of column x among rows [from, to).
int peakRow(MemImage const& image, int x, int from, int to) {
  // The result is -1 when the column has no finite value in the range, and the start of -1e300
  // lets any finite value win.
  int best = -1;
  double value = -1e300;
  for (int y = from; y < to; ++y) {
    double const v = image.valueAsDouble(x, y, 0);
    if (std::isfinite(v) && v > value) {
      value = v;
      best = y;
    }
  }
  return best;
}

TEST(BeamformingAlgorithmEndToEnd, FocusedScanLinesPeakAtThePointScatterers) {
  FrameAcquisition const acquisition = focusedAcquisition(32);
  auto const& rois = *acquisition.rois();
  double const depth = acquisition.frameGeometry()->frameGeometry()->depth();
  // Scatterers on scan lines 8 and 23, at 12 and 22 mm.
  struct Scatterer {
    int line;
    double depth;
  } const scatterers[] = {{8, 12.0}, {23, 22.0}};
  std::vector<Eigen::Vector3d> points;
  // Each scatterer sits at the x of its scan line's first region point, at depths of 12 and 22 mm.
  // Frame 1 of the two is checked.
  for (auto const& s : scatterers) points.emplace_back(rois.roi(s.line).points()[0].x(), s.depth, 0.0);
  auto input = channelDataSet(acquisition, 2, points);

  BeamformingAlgorithm algorithm(input.get());
  int const samples = 300;
  algorithm.outputSize = Eigen::Vector2i(32, samples);
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), Algorithm::Success);
  OwningDataList output = algorithm.takeOutput();
  auto* set = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_NE(set, nullptr);
  ASSERT_EQ(set->size(), 2u);
  MemImage const& image = *set->get(1)->mem();
  ASSERT_EQ(image.descriptor().dimensions(), Eigen::Vector3i(32, samples, 1));

  for (auto const& s : scatterers) {
    // Pixel centres lie at (row + 0.5) × depth / samples, so the row nearest a depth d is round(d
    // / depth × samples - 0.5). With a 40 mm depth, 12 mm gives 12 / 40 × 300 - 0.5 = 89.5, which
    // rounds to row 90.
    int const expectedRow = static_cast<int>(std::lround(s.depth / depth * samples - 0.5));
    int const row = peakRow(image, s.line, 0, samples);
    EXPECT_LE(std::abs(row - expectedRow), 1) << "line " << s.line;
    // The scatterer's own line is the brightest at that depth.
    double const peak = image.valueAsDouble(s.line, row, 0);
    for (int x = 0; x < 32; ++x) {
      // Lines within two of the scatterer's line are skipped, because the beam spreads into its
      // neighbours.
      if (std::abs(x - s.line) <= 2) continue;
      EXPECT_LT(image.valueAsDouble(x, row, 0), peak) << "line " << x;
    }
  }
}

TEST(BeamformingAlgorithmEndToEnd, CompoundedPlaneWavesPeakAtThePointScatterers) {
  PluginResources const resources;
  FrameAcquisition const acquisition = planeWaveAcquisition(3, 0.2);
  std::vector<Eigen::Vector3d> const scatterers{{-4.0, 12.0, 0.0}, {3.0, 21.0, 0.0}};
  auto input = channelDataSet(acquisition, 1, scatterers);

  BeamformingAlgorithm algorithm(input.get());
  algorithm.outputSize = Eigen::Vector2i(96, 200);
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), Algorithm::Success);
  OwningDataList output = algorithm.takeOutput();
  auto* set = dynamic_cast<SharedImageSet*>(output.get(0));
  ASSERT_NE(set, nullptr);
  MemImage const& image = *set->get(0)->mem();
  FrameGeometry const& geometry = *set->elementwiseComponents().components(0).get<FrameGeometryMetadata>()->frameGeometry();
  int const width = image.descriptor().width();
  int const height = image.descriptor().height();

  // The mean absolute value over every finite pixel is the background that each peak must exceed
  // fivefold.
  double sum = 0.0;
  int count = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (double const v = image.valueAsDouble(x, y, 0); std::isfinite(v)) {
        sum += std::abs(v);
        ++count;
      }
  double const mean = sum / count;
  for (auto const& p : scatterers) {
    // The prescan pixel whose centre lies nearest to the scatterer.
    Eigen::Vector2d const q = geometry.toNormalised(p.head<2>());
    int const x0 = static_cast<int>(std::lround(q.x() * width - 0.5));
    int const y0 = static_cast<int>(std::lround(q.y() * height - 0.5));
    int bestX = -1, bestY = -1;
    double best = -1.0;
    for (int y = std::max(0, y0 - 8); y <= std::min(height - 1, y0 + 8); ++y)
      for (int x = std::max(0, x0 - 8); x <= std::min(width - 1, x0 + 8); ++x)
        if (double const v = std::abs(image.valueAsDouble(x, y, 0)); std::isfinite(v) && v > best) {
          best = v;
          bestX = x;
          bestY = y;
        }
    EXPECT_LE(std::abs(bestX - x0), 1) << "scatterer at " << p.transpose();
    EXPECT_LE(std::abs(bestY - y0), 1) << "scatterer at " << p.transpose();
    EXPECT_GT(best, 5.0 * mean) << "the peak stands out from the image";
  }
}

}  // namespace
}  // namespace Valdoran::US
