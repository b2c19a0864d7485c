#include "host/stream/StreamAlgorithmExecutor.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

TEST(StreamAlgorithmExecutor, ParametersSignalOnlyOnChangeAndKeepTheName) {
  ImageStream stream(ImageStream::KindVolume);
  StreamAlgorithmExecutor executor(stream, nullptr);
  int changes = 0;
  executor.forceBlocking.signalValueChanged.connect([&](bool) { ++changes; });
  executor.queueSize.signalValueChanged.connect([&](int) { ++changes; });
  executor.forceBlocking.setValue(false);
  executor.queueSize.setValue(1);
  EXPECT_EQ(changes, 0);
  executor.queueSize.setValue(3);
  EXPECT_EQ(changes, 1);
  executor.setStreamAlgorithmName("Beamforming");
  EXPECT_EQ(executor.streamAlgorithmName(), "Beamforming");
  EXPECT_EQ(&executor.stream(), &stream);
  EXPECT_EQ(executor.algorithm(), nullptr);
  EXPECT_EQ(stream.kind(), 6);
}

}  // namespace
}  // namespace Valdoran
