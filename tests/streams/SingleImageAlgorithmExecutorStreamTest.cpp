#include "streams/SingleImageAlgorithmExecutorStream.h"

#include "tests/host/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace Valdoran::US {
namespace {

using Valdoran::Testing::TestImageStream;

/// The stream with its hooks in reach of the tests.
struct Probe : SingleImageAlgorithmExecutorStream {
  using SingleImageAlgorithmExecutorStream::SingleImageAlgorithmExecutorStream;
  using SingleImageAlgorithmExecutorStream::doWork;
  using SingleImageAlgorithmExecutorStream::pauseImpl;
  using SingleImageAlgorithmExecutorStream::resumeImpl;
  using SingleImageAlgorithmExecutorStream::startImpl;
  using SingleImageAlgorithmExecutorStream::stopImpl;
};

TEST(SingleImageAlgorithmExecutorStreamConcurrency, WithoutInputStartsAndStopsButNeitherPausesNorResumes) {
  Probe stream(false, ImageStream::KindVolume, nullptr);
  EXPECT_EQ(stream.size(), 1);
  EXPECT_EQ(stream.name(), "");
  EXPECT_EQ(stream.uuid(), "");
  EXPECT_EQ(stream.kind(), 6);
  EXPECT_FALSE(stream.topDown());
  EXPECT_TRUE(stream.startImpl());
  EXPECT_TRUE(stream.stopImpl());
  EXPECT_FALSE(stream.pauseImpl());
  EXPECT_FALSE(stream.resumeImpl());
  EXPECT_FALSE(stream.supportsPausing());
  EXPECT_FALSE(stream.doWork().callAgain) << "it produces nothing by itself";
  EXPECT_TRUE(stream.startAsync().get());
  EXPECT_FALSE(stream.pauseAsync().get());
  EXPECT_TRUE(stream.closeAsync().get());
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, ControlsGoToTheInputStreamAndAnswerWithItsAnswer) {
  TestImageStream input;
  SingleImageAlgorithmExecutorStream output(input.topDown(), input.kind(), &input);
  EXPECT_EQ(output.inputStream(), &input);

  // Returns only once the input's start has completed, with its result.
  ASSERT_TRUE(output.startAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Running);
  EXPECT_EQ(input.starts.load(), 1);

  EXPECT_TRUE(output.supportsPausing());
  ASSERT_TRUE(output.pauseAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Paused);
  ASSERT_TRUE(output.resumeAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Running);
  ASSERT_TRUE(output.stopAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Open);

  input.answer = false;
  EXPECT_FALSE(output.startAsync().get()) << "a refused start is the output's answer";
  EXPECT_EQ(output.currentState(), Stream::Open);
  input.answer = true;

  input.pausing = false;
  EXPECT_FALSE(output.supportsPausing());
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, AnExceptionOfTheInputsStartReachesTheCaller) {
  TestImageStream input;
  input.throwOnStart = true;
  SingleImageAlgorithmExecutorStream output(true, input.kind(), &input);
  auto started = output.startAsync();
  try {
    started.get();
    ADD_FAILURE() << "the input's exception was lost";
  } catch (std::runtime_error const& e) {
    EXPECT_STREQ(e.what(), "the device is gone");
  }
  EXPECT_EQ(output.currentState(), Stream::Open);
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, TopDownStaysAsGivenWhenTheInputChanges) {
  TestImageStream input;
  SingleImageAlgorithmExecutorStream output(input.topDown(), input.kind(), &input);
  input.topDownValue = false;
  EXPECT_TRUE(output.topDown());
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, DestructionClosesThenSignalsOnce) {
  TestImageStream input;
  auto output = std::make_unique<SingleImageAlgorithmExecutorStream>(true, input.kind(), &input);
  // Streams are stopped before they are destroyed (see `Stream`); the
  // destructor closes what is left open.
  ASSERT_TRUE(output->startAsync().get());
  ASSERT_TRUE(output->stopAsync().get());
  int signals = 0;
  Stream::State stateWhenSignalled = Stream::Open;
  SingleImageAlgorithmExecutorStream* const raw = output.get();
  output->signalDestroyed.connect([&] {
    ++signals;
    stateWhenSignalled = raw->currentState();
  });
  output.reset();
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(stateWhenSignalled, Stream::Closed) << "signalled after the close completed";
}

}  // namespace
}  // namespace Valdoran::US
