/*
 * Tests that StreamControllerBase, on init, takes the stream its algorithm has made so far, and
 * starts that stream only when it was built with true. Producing makes its TestImageStream only
 * when compute is called, so the test controls whether a stream exists when init runs.
 */
#include "host/gui/StreamControllerBase.h"

#include "tests/host/stream/StreamTestSupport.h"
#include "tests/support/QtApplication.h"

#include "host/stream/StreamAlgorithm.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

/// A stream algorithm whose stream appears when the test makes it.
struct Producing : StreamAlgorithm {
  ~Producing() override {
    // Waits for the stream to close before the stream is destroyed.
    if (made) made->closeAsync().wait();
  }
  void compute() override { made = std::make_unique<Testing::TestImageStream>(); }
  Stream* stream() override { return made.get(); }
  void resetStream() override { made.release(); }
  std::unique_ptr<Testing::TestImageStream> made;
};

struct Plain : Algorithm {
  void compute() override {}
};

class StreamControllerBaseTest : public ::testing::Test {
 protected:
  void SetUp() override { Valdoran::Test::qtApplication(); }
};

TEST_F(StreamControllerBaseTest, InitFindsTheStreamTheAlgorithmHasMadeSoFar) {
  Producing algorithm;
  StreamControllerBase controller(&algorithm, false);
  EXPECT_EQ(controller.stream(), nullptr) << "nothing before init";
  controller.init();
  EXPECT_EQ(controller.stream(), nullptr) << "no stream made yet";
  algorithm.compute();
  // A second init after compute picks up the new stream.
  controller.init();
  EXPECT_EQ(controller.stream(), algorithm.made.get());
  EXPECT_EQ(algorithm.made->currentState(), Stream::Closed) << "false: the panel starts nothing";

  Plain plain;
  StreamControllerBase other(&plain, false);
  other.init();
  EXPECT_EQ(other.stream(), nullptr) << "no stream algorithm, no stream";
  // A null algorithm is accepted and yields no stream.
  StreamControllerBase none(nullptr, false);
  none.init();
  EXPECT_EQ(none.stream(), nullptr);
}

TEST_F(StreamControllerBaseTest, AStartingPanelStartsTheStreamItFinds) {
  Producing algorithm;
  algorithm.compute();
  StreamControllerBase controller(&algorithm, true);
  EXPECT_TRUE(controller.startsStream());
  controller.init();
  // Starting is asynchronous, so the state is polled until it turns Running.
  EXPECT_TRUE(Testing::eventually([&] { return algorithm.made->currentState() == Stream::Running; }));
  // Stopped before the test ends, ahead of the close in Producing's destructor.
  algorithm.made->stopAsync().wait();
}

}  // namespace
}  // namespace Valdoran
