/*
 * Tests the channel-data filter algorithm against the same FIR design applied directly with
 * GPU::ConvolutionFilter1D. The fixture builds a two-frame channel-data set sampled at 40 MHz with
 * a 5 MHz pulse and creates the algorithm on it lazily. It feeds single frames, each with its own
 * component list, through processImage, or runs compute over the whole set. The tests cover the
 * defaults taken from the pulse, when a filter is designed and kept, which axis is fast time, the
 * refusal of bad input, the set that compute outputs, and the factory entries that create the
 * algorithm or a stream executor.
 */
#include "processing/ChannelDataFilterAlgorithm.h"

#include "ChannelDataSets.h"

#include "gpu/ConvolutionFilter1D.h"
#include "plugin/SonbrelAlgorithmFactory.h"
#include "processing/IqDemodulationAlgorithm.h"
#include "host/core/Log.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Valdoran::US {
namespace {

using Test::acquisition;
using Test::channelDataSet;
using Test::frame;
using Test::pixels;

// With a 5 MHz pulse the expected default cutoffs are 1.25 and 8.75 MHz, a quarter and seven
// quarters of it.
constexpr double kFs = 40e6;
constexpr double kPulse = 5e6;

/// The frame filtered directly with a design of the given values, for comparison.
std::vector<float> filteredDirectly(SharedImage const& frame, float fs, Signal::FilterType type, double lowerMHz,
                                    double upperMHz, int length, int axis) {
  // The cutoffs are given in MHz, like the algorithm's parameters, and are multiplied by 1e6 into
  // the Hz the design takes.
  auto taps = Signal::createFirFilter(type, fs, static_cast<float>(lowerMHz * 1e6), static_cast<float>(upperMHz * 1e6),
                                      length, 0);
  auto result = GPU::ConvolutionFilter1D(taps).apply(frame, axis);
  // On failure the helper records the failure and returns an empty vector. The comparison then
  // fails instead of dereferencing a null image.
  if (!result) ADD_FAILURE() << "the direct filter gave no image";
  return result ? pixels<float>(*result) : std::vector<float>();
}

// Reads the algorithm's current parameters back into a fresh Properties, so tests compare values
// without keeping any state.
Properties settings(ChannelDataFilterAlgorithm const& algorithm) {
  Properties p;
  algorithm.configuration(&p);
  return p;
}

class ChannelDataFilterAlgorithmTest : public ::testing::Test {
 protected:
  // Each frame is 8 × 64 × 2 and carries its own 40 MHz, 5 MHz acquisition with two events.
  void SetUp() override { set = channelDataSet(2, acquisition(kFs, kPulse)); }

  // The int and double overloads keep the type the parameter is stored with: filterType and
  // filterLength are set as int, and the cutoffs as double.
  void configure(std::string const& key, double value) {
    Properties p;
    p.setParam(key, value);
    algorithm().configure(&p);
  }
  void configure(std::string const& key, int value) {
    Properties p;
    p.setParam(key, value);
    algorithm().configure(&p);
  }

  // The algorithm is built on first use, so a test can replace set with another size, pixel type
  // or layout before the algorithm reads it.
  ChannelDataFilterAlgorithm& algorithm() {
    if (!filter) filter = std::make_unique<ChannelDataFilterAlgorithm>(set.get());
    return *filter;
  }

  // The frame's own component list is passed along, because that is where its acquisition and any
  // layout are kept.
  SequentialImageProcessor::Result process(int frame) {
    return algorithm().processImage(*set->get(frame), set->elementwiseComponents().components(static_cast<std::size_t>(frame)));
  }

  std::unique_ptr<SharedImageSet> set;
  std::unique_ptr<ChannelDataFilterAlgorithm> filter;
};

TEST_F(ChannelDataFilterAlgorithmTest, CutoffsFollowThePulseFrequencyAtConstruction) {
  Properties const p = settings(algorithm());
  // 0.25 × 5 MHz = 1.25 and 1.75 × 5 MHz = 8.75 are taken from the set's pulse frequency when the
  // algorithm is constructed.
  EXPECT_EQ(p.paramOr("cutoffFrequencyLower", 0.0), 1.25);
  EXPECT_EQ(p.paramOr("cutoffFrequencyUpper", 0.0), 8.75);
  // Type 2 is Bandpass, the third entry of the "values" attribute checked below.
  EXPECT_EQ(p.paramOr("filterType", -1), 2);
  EXPECT_EQ(p.paramOr("filterLength", 0), 51);
  EXPECT_EQ(p.paramType("filterType"), Properties::ChoiceType);
  EXPECT_EQ(p.paramAttribute("filterType", "values"), "Lowpass,Highpass,Bandpass");
  EXPECT_EQ(p.paramAttribute("cutoffFrequencyUpper", "suffix"), "MHz");
  EXPECT_EQ(p.paramAttribute("cutoffFrequencyLower", "max"), "50");
  EXPECT_TRUE(p.paramAttributes("filterLength").empty());

  // A later change is read back as set; it is not derived from the pulse again.
  configure("cutoffFrequencyLower", 2.0);
  EXPECT_EQ(settings(algorithm()).paramOr("cutoffFrequencyLower", 0.0), 2.0);
}

TEST_F(ChannelDataFilterAlgorithmTest, RefusesSetsWithoutChannelData) {
  SharedImageSet plain;
  plain.setModality(4);
  plain.add(frame({8, 64, 2}));
  // A set with modality 4 and a frame but no acquisition in its components is refused at
  // construction, and so is a null pointer; both throw the same message.
  for (SharedImageSet const* input : {static_cast<SharedImageSet const*>(&plain), static_cast<SharedImageSet const*>(nullptr)}) {
    try {
      ChannelDataFilterAlgorithm algorithm(input);
      FAIL() << "accepted a set without channel data";
    } catch (std::invalid_argument const& e) {
      EXPECT_STREQ(e.what(), "imageSet does not represent channel data");
    }
  }
}

// The default layout puts fast time on axis 1. With 8 × 64 × 2 frames, the 64 samples of each
// channel run along y, so the result must equal the direct filter along axis 1.
TEST_F(ChannelDataFilterAlgorithmTest, FiltersAlongFastTimeAndAddsTheDefaultLayout) {
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->descriptor(), set->get(0)->descriptor());
  EXPECT_EQ(result.first->modality(), 4);
  // The result's list gains a default layout and keeps the frame's acquisition.
  auto const* layout = result.second.get<ChannelDataLayout>();
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, ChannelDataLayout());
  EXPECT_TRUE(result.second.get<FrameAcquisition>());
  EXPECT_EQ(pixels<float>(*result.first),
            filteredDirectly(*set->get(0), static_cast<float>(kFs), Signal::FilterType::Bandpass, 1.25, 8.75, 51, 1));
  // The input's own list is left without a layout.
  EXPECT_FALSE(set->elementwiseComponents().components(0).get<ChannelDataLayout>());
}

TEST_F(ChannelDataFilterAlgorithmTest, FollowsTheFramesLayoutToItsFastTimeAxis) {
  ChannelDataLayout const fastTimeFirst(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                        ChannelDataLayout::SlowTime);
  // With fast time first the frame is 64 × 8 × 2, and the filter must follow the layout to axis 0.
  set = channelDataSet(1, acquisition(kFs, kPulse), {64, 8, 2}, PixelType::Float, &fastTimeFirst);
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first),
            filteredDirectly(*set->get(0), static_cast<float>(kFs), Signal::FilterType::Bandpass, 1.25, 8.75, 51, 0));
}

TEST_F(ChannelDataFilterAlgorithmTest, SixteenBitFramesStaySixteenBit) {
  set = channelDataSet(1, acquisition(kFs, kPulse), {8, 64, 2}, PixelType::Short);
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(result.first->descriptor().pixelType(), PixelType::Short);
  // The direct design uses the same values in float Hz, so the result in 16-bit pixels must match
  // the direct filter exactly.
  auto taps = Signal::createFirFilter(Signal::FilterType::Bandpass, 40e6f, 1.25e6f, 8.75e6f, 51, 0);
  auto direct = GPU::ConvolutionFilter1D(taps).apply(*set->get(0), 1);
  EXPECT_EQ(pixels<short>(*result.first), pixels<short>(*direct));
}

TEST_F(ChannelDataFilterAlgorithmTest, ParameterChangesBeforeTheFirstFrameDesignNothing) {
  // An unknown filter type would make any design throw.
  configure("filterType", 7);
  EXPECT_EQ(settings(algorithm()).paramOr("filterType", -1), 7);
  try {
    process(0);
    FAIL() << "designed with an unknown filter type";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(), "Unknown filter type");
  }
  // A valid type then designs normally: type 0 is Lowpass, and the direct lowpass design is given
  // the same two cutoffs.
  configure("filterType", 0);
  auto result = process(0);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first),
            filteredDirectly(*set->get(0), static_cast<float>(kFs), Signal::FilterType::Lowpass, 1.25, 8.75, 51, 1));
}

TEST_F(ChannelDataFilterAlgorithmTest, ParameterChangeAfterAFrameRedesignsAtOnce) {
  ASSERT_TRUE(process(0).first);
  // Once a filter is designed, a change takes effect at once, on the very next frame.
  configure("cutoffFrequencyUpper", 3.0);
  auto result = process(1);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first),
            filteredDirectly(*set->get(1), static_cast<float>(kFs), Signal::FilterType::Bandpass, 1.25, 3.0, 51, 1));

  // An even length is refused at the change; the previous filter stays.
  Properties even;
  even.setParam("filterLength", 50);
  // The even length throws inside configure, before any design, so the filter that was in use is
  // kept.
  try {
    algorithm().configure(&even);
    FAIL() << "an even length was designed";
  } catch (std::invalid_argument const& e) {
    EXPECT_STREQ(e.what(), "Even filter length is not supported. Given length: 50");
  }
  // Frame 1 filtered again gives the same pixels as with the 3 MHz upper cutoff, which shows the
  // previous filter stayed.
  auto again = process(1);
  ASSERT_TRUE(again.first);
  EXPECT_EQ(pixels<float>(*again.first), pixels<float>(*result.first));

  Properties negative;
  negative.setParam("filterLength", -3);
  // A negative length is refused the same way and leaves the filter unchanged.
  EXPECT_THROW(algorithm().configure(&negative), std::invalid_argument);
  EXPECT_EQ(pixels<float>(*process(1).first), pixels<float>(*result.first));
}

TEST_F(ChannelDataFilterAlgorithmTest, AnotherSamplingFrequencyRedesigns) {
  ASSERT_TRUE(process(0).first);
  // Frame 1's list already holds the 40 MHz acquisition from channelDataSet. The test expects the
  // added 20 MHz one to be the one read, so the filter is designed again for 20 MHz.
  set->elementwiseComponents().components(1).add(std::make_unique<FrameAcquisition>(acquisition(20e6, kPulse)));
  auto result = process(1);
  ASSERT_TRUE(result.first);
  EXPECT_EQ(pixels<float>(*result.first),
            filteredDirectly(*set->get(1), 20e6f, Signal::FilterType::Bandpass, 1.25, 8.75, 51, 1));
}

TEST_F(ChannelDataFilterAlgorithmTest, ZeroSamplingFrequencyWithoutADesignLeavesNoFilter) {
  // With 0 Hz from the first frame no filter can ever be designed. processing gives a null image
  // and logs the error, and nothing throws.
  set = channelDataSet(1, acquisition(0.0, kPulse));
  // The pulse frequency of the set still sets the cutoffs.
  Log::Capture log;
  EXPECT_FALSE(process(0).first);
  EXPECT_TRUE(log.contains(Log::Error, "Filter not instantiated, cannot compute", "ChannelDataFilterAlgorithm"));
}

TEST_F(ChannelDataFilterAlgorithmTest, RefusesSamplingFrequenciesThatAreNotFiniteAndPositive) {
  ASSERT_TRUE(process(0).first);
  // Each bad frequency is added to frame 1 after a good filter was designed at frame 0. Each one
  // must give a null image with an empty component list and an error in the log.
  for (double fs : {0.0, -40e6, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    set->elementwiseComponents().components(1).add(std::make_unique<FrameAcquisition>(acquisition(fs, kPulse)));
    Log::Capture log;
    auto result = process(1);
    EXPECT_FALSE(result.first) << fs;
    EXPECT_TRUE(result.second.empty());
    EXPECT_TRUE(log.contains(Log::Error, "Invalid sampling frequency", "ChannelDataFilterAlgorithm")) << fs;
  }
  // The filter of the last good frequency is still there.
  EXPECT_TRUE(process(0).first);
}

TEST_F(ChannelDataFilterAlgorithmTest, RefusesFramesWithoutTheirOwnAcquisition) {
  auto shared = std::make_unique<SharedImageSet>();
  shared->setModality(4);
  shared->add(frame({8, 64, 2}));
  shared->add(frame({8, 64, 2}));
  // The acquisition sits only in the set-wide components, not in the frame's own list, so
  // processing the frame finds none.
  shared->components().add(std::make_unique<FrameAcquisition>(acquisition(kFs, kPulse)));
  ChannelDataFilterAlgorithm algorithm(shared.get());
  Log::Capture log;
  auto result = algorithm.processImage(*shared->get(0), shared->elementwiseComponents().components(0));
  EXPECT_FALSE(result.first);
  EXPECT_TRUE(log.contains(Log::Error, "frame acquisition", "ChannelDataFilterAlgorithm"));
}

TEST_F(ChannelDataFilterAlgorithmTest, ShiftOrScaleStopsTheRunAtThatFrame) {
  // The unary plus turns each capture-less lambda into a function pointer, so both share one type
  // in the initializer list.
  for (auto adjust : {+[](ImageDescriptor& d) { d.setShift(0.5); }, +[](ImageDescriptor& d) { d.setScale(2.0); }}) {
    set = channelDataSet(2, acquisition(kFs, kPulse));
    // Dropping the algorithm makes algorithm() build a new one on the new set.
    filter.reset();
    ImageDescriptor d = set->get(0)->descriptor();
    adjust(d);
    auto scaled = std::make_shared<TypedImage<float>>(d);
    // Frame 0's memory is replaced by an image whose descriptor carries the shift or scale.
    set->get(0)->assign(std::static_pointer_cast<MemImage>(scaled));

    Log::Capture log;
    algorithm().compute();
    EXPECT_EQ(algorithm().status(), Algorithm::Error);
    EXPECT_TRUE(log.contains(Log::Error, "Input image has shift or scale applied. This is not supported.",
                             "ChannelDataFilterAlgorithm"));
    // The run stops at the first frame, and the message names its index and the frame count.
    EXPECT_TRUE(log.contains(Log::Error, "Error while filtering image 0 of 2", "ChannelDataFilterAlgorithm"));
    EXPECT_TRUE(algorithm().takeOutput().empty());
  }
}

TEST_F(ChannelDataFilterAlgorithmTest, ComputeFiltersEveryFrameIntoANewSet) {
  // Frame 1's timestamp goes from 133 (100 + 33 × 1) to 512, so each output timestamp must be
  // copied from the input and not derived from the frame's position.
  set->setTimestamp(1, 512.0);
  algorithm().compute();
  EXPECT_EQ(algorithm().status(), Algorithm::Success);
  OwningDataList out = algorithm().takeOutput();
  ASSERT_EQ(out.size(), 1u);
  auto* result = dynamic_cast<SharedImageSet*>(out.get(0));
  ASSERT_TRUE(result);
  ASSERT_EQ(result->size(), 2u);
  EXPECT_EQ(result->modality(), 4);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(result->timestamp(static_cast<std::size_t>(i)), set->timestamp(static_cast<std::size_t>(i)));
    EXPECT_TRUE(result->elementwiseComponents().components(static_cast<std::size_t>(i)).get<ChannelDataLayout>());
    EXPECT_EQ(pixels<float>(*result->get(i)),
              filteredDirectly(*set->get(i), static_cast<float>(kFs), Signal::FilterType::Bandpass, 1.25, 8.75, 51, 1));
  }
  // takeOutput hands the set over, so a second call finds nothing.
  EXPECT_TRUE(algorithm().takeOutput().empty());
}

TEST_F(ChannelDataFilterAlgorithmTest, AnExceptionLeavingComputeDiscardsThePartialOutput) {
  // An acquisition with zero events on frame 1 makes compute throw std::out_of_range after frame 0
  // has been filtered. That filtered frame must not be left as output.
  set->elementwiseComponents().components(1).add(std::make_unique<FrameAcquisition>(acquisition(kFs, kPulse, 0)));
  EXPECT_THROW(algorithm().compute(), std::out_of_range);
  EXPECT_EQ(algorithm().status(), Algorithm::Error);
  EXPECT_TRUE(algorithm().takeOutput().empty());
}

TEST(ChannelDataFilterFactoryTest, TakesChannelDataVolumesAndVolumeStreams) {
  auto set = channelDataSet(2, acquisition(kFs, kPulse));
  Algorithm* out = nullptr;
  // A null output pointer only asks whether the input is compatible; nothing is created.
  EXPECT_TRUE(ChannelDataFilterAlgorithm::createCompatible(DataList{set.get()}, nullptr));
  ASSERT_TRUE(ChannelDataFilterAlgorithm::createCompatible(DataList{set.get()}, &out));
  std::unique_ptr<Algorithm> created(out);
  EXPECT_TRUE(dynamic_cast<ChannelDataFilterAlgorithm*>(created.get()));

  auto other = channelDataSet(1, acquisition(kFs, kPulse));
  // Two inputs, a single 2D frame (depth 1, kind 1) and a set changed to modality 1 are each
  // refused.
  EXPECT_FALSE(ChannelDataFilterAlgorithm::createCompatible(DataList{set.get(), other.get()}, nullptr));
  auto single2d = channelDataSet(1, acquisition(kFs, kPulse), {8, 64, 1});
  EXPECT_EQ(single2d->kind(), 1);
  EXPECT_FALSE(ChannelDataFilterAlgorithm::createCompatible(DataList{single2d.get()}, nullptr));
  set->setModality(1);
  EXPECT_FALSE(ChannelDataFilterAlgorithm::createCompatible(DataList{set.get()}, nullptr));

  ImageStream images(ImageStream::Kind2D);
  // A 2D stream is refused. A volume stream gives a non-blocking executor with a queue of one,
  // bound to that stream, that has no algorithm before any frame arrives.
  EXPECT_FALSE(ChannelDataFilterAlgorithm::createCompatible(DataList{&images}, nullptr));
  ImageStream volumes(ImageStream::KindVolume);
  out = nullptr;
  ASSERT_TRUE(ChannelDataFilterAlgorithm::createCompatible(DataList{&volumes}, &out));
  std::unique_ptr<Algorithm> executorOwner(out);
  auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(out);
  ASSERT_TRUE(executor);
  EXPECT_EQ(executor->streamAlgorithmName(), "Filter Channel Data");
  EXPECT_FALSE(executor->forceBlocking.value());
  EXPECT_EQ(executor->queueSize.value(), 1);
  EXPECT_EQ(executor->inputStream(), &volumes);
  EXPECT_FALSE(executor->algorithm());
}

TEST(ChannelDataFilterFactoryTest, ThePluginFactoryListsBothAlgorithmsInMenuOrder) {
  SonbrelAlgorithmFactory factory;
  auto const& descriptors = factory.algorithmDescriptors();
  // Gives the position of the id in the descriptor list, or -1 when it is missing.
  auto position = [&](std::string const& id) {
    for (std::size_t i = 0; i < descriptors.size(); ++i)
      if (descriptors[i].id == id) return static_cast<int>(i);
    return -1;
  };
  int const filter = position("Sonbrel.ChannelDataFilter");
  int const iq = position("Sonbrel.IqDemodulation");
  ASSERT_GE(filter, 0);
  // The filter must come before IQ demodulation in the menu order.
  ASSERT_GT(iq, filter);
  EXPECT_EQ(descriptors[static_cast<std::size_t>(filter)].menuPath, "Ultrasound;Filter Channel Data");
  EXPECT_EQ(descriptors[static_cast<std::size_t>(iq)].menuPath, "Ultrasound;IQ Demodulation");

  auto set = channelDataSet(2, acquisition(kFs, kPulse));
  // Creating by id must give the concrete class, with the display name in its factory info.
  auto created = factory.instantiateAlgorithm("Sonbrel.ChannelDataFilter", DataList{set.get()});
  ASSERT_TRUE(dynamic_cast<ChannelDataFilterAlgorithm*>(created.get()));
  EXPECT_EQ(created->factoryInfo().name, "Filter Channel Data");
  created = factory.instantiateAlgorithm("Sonbrel.IqDemodulation", DataList{set.get()});
  ASSERT_TRUE(dynamic_cast<IqDemodulationAlgorithm*>(created.get()));
  EXPECT_EQ(created->factoryInfo().name, "IQ Demodulation");
}

}  // namespace
}  // namespace Valdoran::US
