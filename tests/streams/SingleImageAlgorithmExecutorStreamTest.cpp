/*
 * Tests that the stream passes start, stop, pause, resume and supportsPausing on to its input
 * stream and returns the input's answer or exception. Tests also cover the case with no input,
 * whether none was given or the input was destroyed: the stream then answers from the controls
 * table and warns once. Gates hold the input inside its start or its final close, so destroying
 * the input can race with the output's calls at a fixed point. The last test checks that the
 * output's connection to the input's destroyed signal goes away with the output.
 */
#include "streams/SingleImageAlgorithmExecutorStream.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Valdoran::US {
namespace {

using Valdoran::Testing::countLogged;
using Valdoran::Testing::Gate;
using Valdoran::Testing::GatedInput;
using Valdoran::Testing::TestImageStream;

// The warning text counted in captured logs: zero times when no input was ever given, and exactly
// once after an input is destroyed, however many calls follow.
constexpr char const* kInputGone = "The input stream is gone";

/// The stream with its hooks in reach of the tests.
struct Probe : SingleImageAlgorithmExecutorStream {
  using SingleImageAlgorithmExecutorStream::SingleImageAlgorithmExecutorStream;
  using SingleImageAlgorithmExecutorStream::doWork;
  using SingleImageAlgorithmExecutorStream::pauseImpl;
  using SingleImageAlgorithmExecutorStream::resumeImpl;
  using SingleImageAlgorithmExecutorStream::startImpl;
  using SingleImageAlgorithmExecutorStream::stopImpl;
};

/// Every control hook of the output, and what it answers without input.
struct Control {
  // Label printed with a failing expectation, so the report names the hook.
  char const* name;
  // Calls the hook directly on a Probe, skipping the async wrappers and their futures.
  std::function<bool(Probe&)> ask;
  // Expected answer with no input: start and stop succeed, while pause, resume and supportsPausing
  // refuse.
  bool withoutInput;
};

// A function-local static, so the table is built once on first use and shared by every test that
// loops over it.
std::vector<Control> const& controls() {
  static std::vector<Control> const all = {
      {"start", [](Probe& s) { return s.startImpl(); }, true},
      {"stop", [](Probe& s) { return s.stopImpl(); }, true},
      {"pause", [](Probe& s) { return s.pauseImpl(); }, false},
      {"resume", [](Probe& s) { return s.resumeImpl(); }, false},
      {"supportsPausing", [](Probe& s) { return s.supportsPausing(); }, false},
  };
  return all;
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, WithoutInputStartsAndStopsButNeitherPausesNorResumes) {
  Probe stream(false, ImageStream::KindVolume, nullptr);
  EXPECT_EQ(stream.size(), 1);
  EXPECT_EQ(stream.name(), "");
  EXPECT_EQ(stream.uuid(), "");
  EXPECT_EQ(stream.kind(), 6);
  EXPECT_FALSE(stream.topDown());
  Log::Capture log(Log::Warning);
  for (Control const& c : controls()) EXPECT_EQ(c.ask(stream), c.withoutInput) << c.name;
  EXPECT_EQ(countLogged(log, Log::Warning, kInputGone), 0u) << "no input was ever given";
  EXPECT_FALSE(stream.doWork().callAgain) << "it produces nothing by itself";
  // The async wrappers give the same answers as the direct hooks: start true, pause false.
  EXPECT_TRUE(stream.startAsync().get());
  EXPECT_FALSE(stream.pauseAsync().get());
  EXPECT_TRUE(stream.closeAsync().get());
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, ControlsGoToTheInputStreamAndAnswerWithItsAnswer) {
  TestImageStream input;
  // The output copies the input's topDown and kind at construction.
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

  // Makes the test input refuse; a refused start leaves the output Open rather than Running.
  input.answer = false;
  EXPECT_FALSE(output.startAsync().get()) << "a refused start is the output's answer";
  EXPECT_EQ(output.currentState(), Stream::Open);
  input.answer = true;

  // supportsPausing reads the input's flag at call time, so the change shows at once.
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
  // After a throwing start, the output state stays Open.
  EXPECT_EQ(output.currentState(), Stream::Open);
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, TopDownStaysAsGivenWhenTheInputChanges) {
  TestImageStream input;
  SingleImageAlgorithmExecutorStream output(input.topDown(), input.kind(), &input);
  // topDown was fixed at construction, so changing the input later has no effect on the output.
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
  // Inside the slot, output.get() would already be null, because unique_ptr::reset replaces the
  // held pointer before deleting the object.
  SingleImageAlgorithmExecutorStream* const raw = output.get();
  output->signalDestroyed.connect([&] {
    ++signals;
    stateWhenSignalled = raw->currentState();
  });
  output.reset();
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(stateWhenSignalled, Stream::Closed) << "signalled after the close completed";
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, AfterItsInputIsDestroyedItAnswersAsWithoutInputAndWarnsOnce) {
  auto input = std::make_unique<TestImageStream>();
  Probe output(true, input->kind(), input.get());
  ASSERT_TRUE(output.startAsync().get());
  // Left paused, so after the input is gone a resume fails while a stop still succeeds.
  ASSERT_TRUE(output.pauseAsync().get());
  input.reset();
  EXPECT_EQ(output.inputStream(), nullptr);

  // Capture begins after the destruction, so the single warning expected comes from the calls that
  // follow, across all of them.
  Log::Capture log(Log::Warning);
  for (Control const& c : controls()) EXPECT_EQ(c.ask(output), c.withoutInput) << c.name;
  EXPECT_FALSE(output.resumeAsync().get());
  EXPECT_TRUE(output.stopAsync().get());
  EXPECT_TRUE(output.startAsync().get());
  EXPECT_TRUE(output.stopAsync().get());
  EXPECT_EQ(countLogged(log, Log::Warning, kInputGone), 1u);
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, TheInputIsDestroyedWhileTheOutputStartsIt) {
  Gate startGate;
  // Only the start is gated; a null gate lets the close run freely.
  auto input = std::make_unique<GatedInput>(&startGate, nullptr);
  Probe output(true, input->kind(), input.get());
  std::future<bool> started = output.startAsync();
  // Waits until one thread is blocked inside the input's start, so the destruction begins in the
  // middle of it.
  ASSERT_TRUE(startGate.waitForWaiting(1));
  // The destruction waits for the start in progress, which then completes
  // with the input's own hooks.
  std::thread destroyer([&] { input.reset(); });
  startGate.open();
  destroyer.join();
  EXPECT_TRUE(started.get());
  EXPECT_EQ(output.inputStream(), nullptr);
  EXPECT_TRUE(output.stopAsync().get());
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, TheOutputAsksAnInputThatIsBeingDestroyed) {
  Gate closeGate;
  // Gates the input's close, which runs during its destruction.
  auto input = std::make_unique<GatedInput>(nullptr, &closeGate);
  Probe output(true, input->kind(), input.get());
  ASSERT_TRUE(output.startAsync().get());
  std::thread destroyer([&] { input.reset(); });
  // The destroyer is now held inside the input's final close; calls made here meet an input that
  // is being destroyed.
  ASSERT_TRUE(closeGate.waitForWaiting(1));
  // Held in its last close: it refuses what comes now.
  EXPECT_FALSE(output.pauseAsync().get());
  EXPECT_FALSE(output.stopAsync().get());
  // The refused stop changed nothing, so the output is still Running.
  EXPECT_EQ(output.currentState(), Stream::Running);
  closeGate.open();
  destroyer.join();
  Log::Capture log(Log::Warning);
  for (Control const& c : controls()) EXPECT_EQ(c.ask(output), c.withoutInput) << c.name;
  EXPECT_TRUE(output.stopAsync().get());
  EXPECT_EQ(countLogged(log, Log::Warning, kInputGone), 1u);
}

TEST(SingleImageAlgorithmExecutorStreamConcurrency, AnOutputDestroyedFirstNoLongerHearsOfItsInput) {
  TestImageStream input;
  // Baseline count, so other connections to the input's signal do not skew the check.
  std::size_t const listeners = input.signalDestroyed.connectionCount();
  {
    SingleImageAlgorithmExecutorStream output(true, input.kind(), &input);
    EXPECT_EQ(input.signalDestroyed.connectionCount(), listeners + 1);
  }
  // The output's destructor removed its own connection.
  EXPECT_EQ(input.signalDestroyed.connectionCount(), listeners);
}

}  // namespace
}  // namespace Valdoran::US
