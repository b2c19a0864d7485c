/*
 * Exercises StreamAlgorithmExecutor, which listens to an input stream, runs a named algorithm on
 * every frame and emits the results on its own output stream. In blocking mode the frame is
 * processed on the input's emitting thread; otherwise frames wait in a queue of queueSize for the
 * executor's worker. Helpers from StreamTestSupport register test algorithms, record their calls
 * in testAlgorithmLog, hold them at a gate and collect output items in Results. The cases cover
 * the parameters, compute's status, frame processing, handing over the output, forwarding starts,
 * and the input being destroyed at several points while frames are in flight.
 */
#include "host/stream/StreamAlgorithmExecutor.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Valdoran {
namespace {

using Testing::countLogged;
using Testing::eventually;
using Testing::frameSet;
using Testing::Gate;
using Testing::GatedInput;
using Testing::Results;
using Testing::TestImageStream;

// Warning the output logs under the executor's category the first time it is used after its input
// was destroyed.
constexpr char const* kInputGone = "The input stream is gone";

/// True once `stream` has begun its destruction: from then on it refuses
/// every request at once. The caller keeps the stream from finishing its
/// destruction meanwhile (a gate holds one of its threads). A request queued
/// before that answers later (after the request in progress), and true.
bool isBeingDestroyed(Stream& stream) {
  // wait_for with zero time only polls, and get is reached only when the answer is ready, so a
  // request queued behind the gated one never blocks the caller; that request is simply left
  // queued.
  std::future<bool> answer = stream.openAsync();
  return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !answer.get();
}

/// Once the input is gone the output starts and stops alone, neither pauses
/// nor resumes, and says so once.
void expectAnswersWithoutInput(Stream& output) {
  Log::Capture log(Log::Warning);
  // Only a paused output is asked to resume: the answer is false and it stays Paused, since there
  // is no source to resume.
  if (output.currentState() == Stream::Paused) {
    EXPECT_FALSE(output.resumeAsync().get()) << "resuming reaches no source";
    EXPECT_EQ(output.currentState(), Stream::Paused);
  }
  EXPECT_FALSE(output.supportsPausing());
  // Start and stop still succeed and pause fails, yet across all these calls the warning is
  // counted exactly once.
  EXPECT_TRUE(output.stopAsync().get());
  EXPECT_TRUE(output.startAsync().get());
  EXPECT_FALSE(output.pauseAsync().get());
  EXPECT_TRUE(output.stopAsync().get());
  EXPECT_EQ(countLogged(log, Log::Warning, kInputGone), 1u);
  EXPECT_TRUE(log.contains(Log::Warning, kInputGone, "StreamAlgorithmExecutor"));
}

class StreamAlgorithmExecutorConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Algorithms are registered before each test and the shared record is cleared, so the counts
    // below see only this test's calls.
    Testing::registerTestAlgorithms();
    Testing::testAlgorithmLog().clear();
  }
  // Every executor in a test listens to this one input, which outlives them as a member of the
  // fixture.
  TestImageStream input;
};

TEST_F(StreamAlgorithmExecutorConcurrency, ParametersSignalOnlyOnChangeAndKeepTheName) {
  StreamAlgorithmExecutor executor(input, nullptr);
  int changes = 0;
  executor.forceBlocking.signalValueChanged.connect([&](bool) { ++changes; });
  executor.queueSize.signalValueChanged.connect([&](int) { ++changes; });
  // Setting values they already hold emits nothing: the count stays zero, so false and 1 are the
  // starting values, and only the change to 3 signals.
  executor.forceBlocking.setValue(false);
  executor.queueSize.setValue(1);
  EXPECT_EQ(changes, 0);
  executor.queueSize.setValue(3);
  EXPECT_EQ(changes, 1);
  executor.setStreamAlgorithmName("Beamforming");
  EXPECT_EQ(executor.streamAlgorithmName(), "Beamforming");
  EXPECT_EQ(executor.inputStream(), &input);
  EXPECT_EQ(executor.algorithm(), nullptr);
  ASSERT_NE(executor.stream(), nullptr);
  EXPECT_EQ(executor.stream()->kind(), 6) << "the output starts with the input's kind";
}

TEST_F(StreamAlgorithmExecutorConcurrency, ComputeReportsWhetherFramesCanBeProcessed) {
  struct Case {
    char const* name;
    int status;
    char const* message;
  } const cases[] = {
      {"", Algorithm::Error, "No algorithm to run on the frames of the stream"},
      {"No Such Algorithm", Algorithm::Error, "Cannot find algorithm No Such Algorithm"},
      {"Test Without Create", Algorithm::Error, "Cannot find algorithm Test Without Create"},
      {"Test Scaling", Algorithm::Success, nullptr},
  };
  for (auto const& c : cases) {
    StreamAlgorithmExecutor executor(input, nullptr);
    executor.setStreamAlgorithmName(c.name);
    Log::Capture log(Log::Error);
    executor.compute();
    EXPECT_EQ(executor.status(), c.status) << c.name;
    if (c.message)
      EXPECT_TRUE(log.contains(Log::Error, c.message, "StreamAlgorithmExecutor")) << c.name;
    else
      EXPECT_EQ(log.count(), 0u) << c.name;
  }
}

TEST_F(StreamAlgorithmExecutorConcurrency, ProcessesEveryImageOfEveryFrameWithTheInputsTimestamps) {
  for (bool blocking : {false, true}) {
    StreamAlgorithmExecutor executor(input, nullptr);
    executor.forceBlocking = blocking;
    executor.queueSize = 5;
    // No compute is called here; the algorithm is still made, once, from the first image of the
    // first frame, as the sample record shows.
    executor.setStreamAlgorithmName("Test Scaling");
    Results results(*executor.stream());
    // Frames carry device timestamps 40 and 80 and arrival times 1040 and 1080; each result keeps
    // its frame's pair, so the second item has 80 and 1080.
    input.emitFrame(frameSet(2, 1.0f), 40, 1040);
    input.emitFrame(frameSet(2, 5.0f), 80, 1080);
    executor.waitUntilCompleted();
    ASSERT_TRUE(eventually([&] { return results.count() == 2; })) << blocking;
    for (std::size_t i = 0; i < 2; ++i) {
      auto const item = results.at(i);
      EXPECT_EQ(item->timestampDevice(), 40u * (i + 1));
      EXPECT_EQ(item->timestampArrival(), 1000u + 40u * (i + 1));
      ASSERT_EQ(item->images()->size(), 2u);
      float const first = i == 0 ? 1.0f : 5.0f;
      // Test Scaling doubles each value: the first frame's images start at 1 and 2, giving 2 and
      // 4; the second frame's start at 5 and 6, giving 10 and 12.
      EXPECT_EQ(Testing::firstValue(*item->images()->get(0)), 2 * first);
      EXPECT_EQ(Testing::firstValue(*item->images()->get(1)), 2 * (first + 1));
      EXPECT_EQ(item->images()->modality(), 4);
    }
    EXPECT_EQ(Testing::testAlgorithmLog().sampleValues(), std::vector<float>{1.0f}) << "made once, from one image";
    EXPECT_EQ(executor.stream()->kind(), 5) << "a sequence of 2-D results";
    EXPECT_NE(executor.algorithm(), nullptr);
    // Cleared between the two modes so the second pass again expects exactly one sample.
    Testing::testAlgorithmLog().clear();
  }
}

TEST_F(StreamAlgorithmExecutorConcurrency, FramesThatCannotBeProcessedAreReportedAndLaterFramesGoOn) {
  struct Case {
    char const* name;
    char const* message;
    int processedAfterTwoFrames;
  } const cases[] = {
      {"No Such Algorithm", "Cannot create algorithm No Such Algorithm for the frames of the stream", 0},
      {"Test Whole Set", "Algorithm Test Whole Set cannot process frames one at a time", 0},
      {"Test Throwing", "Processing a frame failed: the frame is unreadable", 2},
      {"Test Refusing", nullptr, 2},
  };
  for (auto const& c : cases) {
    for (bool blocking : {false, true}) {
      Testing::testAlgorithmLog().clear();
      StreamAlgorithmExecutor executor(input, nullptr);
      executor.forceBlocking = blocking;
      executor.queueSize = 5;
      executor.setStreamAlgorithmName(c.name);
      executor.compute();
      // Results is attached after compute, so only the frames of this round can reach it.
      Results results(*executor.stream());
      Log::Capture log(Log::Error);
      input.emitFrame(frameSet(1));
      executor.waitUntilCompleted();
      input.emitFrame(frameSet(1));
      executor.waitUntilCompleted();
      EXPECT_EQ(executor.status(), Algorithm::Error) << c.name;
      EXPECT_EQ(results.count(), 0u) << c.name;
      EXPECT_EQ(Testing::testAlgorithmLog().processedValues().size(),
                static_cast<std::size_t>(c.processedAfterTwoFrames))
          << c.name;
      if (c.message) {
        auto const entries = log.entries();
        std::size_t const expected = c.processedAfterTwoFrames ? 2u : 1u;  // a failed creation is told once
        EXPECT_EQ(entries.size(), expected) << c.name;
        for (auto const& e : entries) EXPECT_EQ(e.message, c.message) << c.name;
      }
    }
  }
}

TEST_F(StreamAlgorithmExecutorConcurrency, ResultsAfterResetStreamOrAfterTheOutputIsGoneAreDropped) {
  StreamAlgorithmExecutor executor(input, nullptr);
  // Blocking mode processes the frame inside emitFrame, so the counts below can be checked right
  // away without waiting.
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Scaling");
  OwningDataList kept = executor.takeOutput();
  Results results(*dynamic_cast<Stream*>(kept.get(0)));
  // The executor drops its output but still processes frames: the record shows one processed
  // value, while the output taken earlier receives nothing.
  executor.resetStream();
  EXPECT_EQ(executor.stream(), nullptr);
  input.emitFrame(frameSet(1));
  EXPECT_EQ(Testing::testAlgorithmLog().processedValues().size(), 1u);
  EXPECT_EQ(results.count(), 0u);

  StreamAlgorithmExecutor taken(input, nullptr);
  taken.setStreamAlgorithmName("Test Scaling");
  OwningDataList output = taken.takeOutput();
  ASSERT_EQ(output.size(), 1u);
  EXPECT_TRUE(taken.takeOutput().empty()) << "handed over once";
  // Counted before the output is deleted, so the drop by one shows that the executor's own
  // connection went with it.
  std::size_t const connections = input.signalStreamData.connectionCount();
  output.clear();  // the host deletes the output stream
  EXPECT_EQ(taken.stream(), nullptr);
  EXPECT_EQ(input.signalStreamData.connectionCount(), connections - 1) << "the executor no longer listens";
}

TEST_F(StreamAlgorithmExecutorConcurrency, StartingTheOutputStartsTheInput) {
  StreamAlgorithmExecutor executor(input, nullptr);
  // Starting the output is forwarded to the input, and stopping it brings the input back to Open.
  ASSERT_TRUE(executor.stream()->startAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Running);
  ASSERT_TRUE(executor.stream()->stopAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Open);
}

TEST_F(StreamAlgorithmExecutorConcurrency, FramesFromTheInputsWorkerWhileParametersChange) {
  StreamAlgorithmExecutor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  Results results(*executor.stream());
  // The input's own worker emits 200 frames while this thread keeps switching the mode and
  // resizing the queue among 1, 2 and 3.
  input.workFrames = 200;
  ASSERT_TRUE(input.startAsync().get());
  for (int k = 0; input.worked.load() < 200; ++k) {
    executor.forceBlocking = k % 2 == 0;
    executor.queueSize = 1 + k % 3;
    std::this_thread::yield();
  }
  // The loop leaves queued mode set, and waitUntilCompleted covers the frames still queued before
  // the input is stopped.
  executor.forceBlocking = false;
  executor.waitUntilCompleted();
  ASSERT_TRUE(input.stopAsync().get());
  EXPECT_GT(results.count(), 0u);
  EXPECT_EQ(executor.status(), Algorithm::Success);
}

TEST_F(StreamAlgorithmExecutorConcurrency, AfterTheInputIsDestroyedTheOutputAnswersAsWithoutInputAndWarnsOnce) {
  auto source = std::make_unique<TestImageStream>();
  StreamAlgorithmExecutor executor(*source, nullptr);
  Stream& output = *executor.stream();
  // The output's start and pause reach the input, so the input is Paused when destroyed; the
  // executor loses it at once.
  ASSERT_TRUE(output.startAsync().get());
  ASSERT_TRUE(output.pauseAsync().get());
  ASSERT_EQ(source->currentState(), Stream::Paused);
  source.reset();
  EXPECT_EQ(executor.inputStream(), nullptr);
  expectAnswersWithoutInput(output);
}

TEST_F(StreamAlgorithmExecutorConcurrency, AnOutputTakenOverOutlivesTheExecutorAndTheInput) {
  auto source = std::make_unique<TestImageStream>();
  OwningDataList output;
  {
    StreamAlgorithmExecutor executor(*source, nullptr);
    output = executor.takeOutput();
  }
  // The output outlives both: the executor ends with the block and the input right after.
  source.reset();
  expectAnswersWithoutInput(*dynamic_cast<Stream*>(output.get(0)));
}

TEST_F(StreamAlgorithmExecutorConcurrency, TheInputIsDestroyedWhileTheOutputStartsIt) {
  Gate startGate;
  // The gate holds the input's start hook, so the start requested through the output is still in
  // progress when the destruction begins.
  auto source = std::make_unique<GatedInput>(&startGate, nullptr);
  GatedInput* const raw = source.get();
  StreamAlgorithmExecutor executor(*source, nullptr);
  std::future<bool> started = executor.stream()->startAsync();
  // Waits until one thread sits at the gate, that is, until the start hook has been entered.
  ASSERT_TRUE(startGate.waitForWaiting(1));
  // The destruction waits for the start in progress, which then completes
  // with the input's own hooks.
  std::thread destroyer([&] { source.reset(); });
  // The gate opens only once the input refuses new requests, so the destruction has surely begun
  // while the start is held.
  EXPECT_TRUE(eventually([&] { return isBeingDestroyed(*raw); }));
  startGate.open();
  destroyer.join();
  EXPECT_TRUE(started.get());
  EXPECT_EQ(executor.inputStream(), nullptr);
  expectAnswersWithoutInput(*executor.stream());
}

/// In blocking mode the input's worker is inside the algorithm when the input
/// is destroyed: the destruction waits for that emission.
TEST_F(StreamAlgorithmExecutorConcurrency, TheInputIsDestroyedWhileItsEmissionIsProcessed) {
  auto& algorithms = Testing::testAlgorithmLog();
  auto source = std::make_unique<TestImageStream>();
  TestImageStream* const raw = source.get();
  StreamAlgorithmExecutor executor(*source, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Gated");
  Results results(*executor.stream());
  // So many frames that the input keeps emitting until it is destroyed.
  source->workFrames = 1000000000;
  ASSERT_TRUE(executor.stream()->startAsync().get());
  // The input's worker is now held inside the gated algorithm with one frame.
  ASSERT_TRUE(algorithms.gate.waitForWaiting(1));
  std::thread destroyer([&] { source.reset(); });
  EXPECT_TRUE(eventually([&] { return isBeingDestroyed(*raw); }));
  algorithms.gate.open();
  destroyer.join();
  EXPECT_EQ(executor.inputStream(), nullptr);
  std::size_t const processed = algorithms.processedValues().size();
  EXPECT_EQ(results.count(), processed) << "every frame taken went out";
  EXPECT_TRUE(executor.stream()->stopAsync().get());
  // Stopping the output reaches no input, so nothing more is processed.
  EXPECT_EQ(algorithms.processedValues().size(), processed);
}

/// Queued, frames of the input wait for the executor's worker (held inside
/// the algorithm) while the input goes: they are processed afterwards.
TEST_F(StreamAlgorithmExecutorConcurrency, TheInputIsDestroyedWhileItsFramesWaitInTheQueue) {
  auto& algorithms = Testing::testAlgorithmLog();
  auto source = std::make_unique<TestImageStream>();
  StreamAlgorithmExecutor executor(*source, nullptr);
  // Queued mode, with room for two frames behind the one the worker holds at the gate.
  executor.queueSize = 2;
  executor.setStreamAlgorithmName("Test Gated");
  Results results(*executor.stream());
  source->workFrames = 1000000000;
  ASSERT_TRUE(executor.stream()->startAsync().get());
  ASSERT_TRUE(algorithms.gate.waitForWaiting(1));
  // The worker may take its first frame long after the source began (its
  // OpenGL context comes first): the queue is full once two more frames have
  // been emitted whole after it took that one (the frame counted next may
  // have been queued before).
  int const atGate = source->worked.load();
  // More than two frames past atGate means two whole frames went into the queue after the held
  // one, filling it.
  ASSERT_TRUE(eventually([&] { return source->worked.load() > atGate + 2; })) << "the queue is full";
  // Destroyed while the worker is still held, so the queued frames outlive their input.
  source.reset();
  EXPECT_EQ(executor.inputStream(), nullptr);
  algorithms.gate.open();
  executor.waitUntilCompleted();
  ASSERT_TRUE(eventually([&] { return results.count() == 3; }));
  EXPECT_EQ(algorithms.processedValues().size(), 3u) << "the frame held and the two queued";
  EXPECT_TRUE(executor.stream()->stopAsync().get());
}

}  // namespace
}  // namespace Valdoran
