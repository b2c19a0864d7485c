/*
 * Tests that StreamScanConversionAlgorithm only serves to create a preconfigured
 * StreamAlgorithmExecutor. createCompatible accepts exactly one image stream of either kind and
 * returns an executor bound to it. Any other input is refused with the output pointer left null,
 * and compute itself fails with an error.
 */
#include "beamforming/StreamScanConversionAlgorithm.h"

#include "host/core/Log.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/StreamAlgorithmExecutor.h"

#include <gtest/gtest.h>

namespace Valdoran::US {
namespace {

TEST(StreamScanConversionAlgorithm, GivesAnExecutorForExactlyOneStream) {
  for (int kind : {ImageStream::Kind2D, ImageStream::KindVolume}) {
    ImageStream stream(kind);
    DataList data{&stream};
    EXPECT_TRUE(StreamScanConversionAlgorithm::createCompatible(data, nullptr));
    Algorithm* made = nullptr;
    ASSERT_TRUE(StreamScanConversionAlgorithm::createCompatible(data, &made));
    std::unique_ptr<Algorithm> owner(made);
    auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(made);
    ASSERT_NE(executor, nullptr);
    EXPECT_EQ(executor->streamAlgorithmName(), "Advanced Scan-conversion");
    EXPECT_FALSE(executor->forceBlocking.value());
    EXPECT_EQ(executor->queueSize.value(), 1);
    // The executor is bound to the very stream it was given.
    EXPECT_EQ(executor->inputStream(), &stream);
  }
}

TEST(StreamScanConversionAlgorithm, RefusesEverythingElse) {
  ImageStream a(5), b(6);
  SharedImageSet set;
  set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 1})));
  // Refused: no data, an image set, two streams, or a null entry.
  for (DataList data : {DataList{}, DataList{&set}, DataList{&a, &b}, DataList{nullptr}}) {
    Algorithm* made = nullptr;
    EXPECT_FALSE(StreamScanConversionAlgorithm::createCompatible(data, &made));
    // A refusal leaves the output pointer untouched at null.
    EXPECT_EQ(made, nullptr);
  }
}

TEST(StreamScanConversionAlgorithm, ComputeOnlyReportsThatItHasNoImplementation) {
  Log::Capture log;
  StreamScanConversionAlgorithm algorithm;
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), 1);
  EXPECT_TRUE(log.contains(Log::Error,
                           "No implementation. This algorithm is only intended to instantiate a pre-configured "
                           "StreamAlgorithmExecutor with createCompatible.",
                           "StreamScanConversionAlgorithm"));
  EXPECT_TRUE(algorithm.takeOutput().empty());

  Log::Capture quiet(Log::Error + 1);  // filtered out: the status still changes
  StreamScanConversionAlgorithm other;
  other.compute();
  EXPECT_EQ(other.status(), 1);
}

}  // namespace
}  // namespace Valdoran::US
