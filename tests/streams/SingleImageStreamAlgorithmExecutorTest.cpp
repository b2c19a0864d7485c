/*
 * Tests for SingleImageStreamAlgorithmExecutor that drive it through a TestImageStream input and
 * check results in the shared test algorithm log, in log captures and in Results attached to the
 * executor's output stream. Each test builds an executor on the fixture's input, selects an
 * algorithm by name and emits frames. With forceBlocking set, frames are processed on the emitting
 * thread, so checks can follow emitFrame directly. Queued frames run on a worker and need
 * waitUntilCompleted or eventually before checking. Later tests race parameter changes, renames,
 * resets and the destruction of the input or output against the input's own emitting worker.
 */
#include "streams/SingleImageStreamAlgorithmExecutor.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"
#include "host/image/SharedImageSet.h"
#include "host/stream/ImageStreamData.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Valdoran::US {
namespace {

using Valdoran::Testing::countLogged;
using Valdoran::Testing::eventually;
using Valdoran::Testing::frameSet;
using Valdoran::Testing::Results;
using Valdoran::Testing::TestImageStream;
using Executor = SingleImageStreamAlgorithmExecutor;

// The category of the executor's own log entries, as opposed to the "BackgroundThreadQueue"
// entries its worker writes.
constexpr char const* kExecutorLogCategory = "SingleImageStreamAlgorithmExecutor";

// Keeps only the message texts of a capture, in logged order, so a whole expected sequence can be
// compared in one EXPECT_EQ; level and category are dropped.
std::vector<std::string> messages(Log::Capture const& log) {
  std::vector<std::string> out;
  for (auto const& e : log.entries()) out.push_back(e.message);
  return out;
}

// gtest makes a fresh fixture for each TEST_F, so every test gets its own `input`, but the test
// algorithm log is shared by the whole process.
class SingleImageStreamAlgorithmExecutorConcurrency : public ::testing::Test {
 protected:
  // Registration makes the "Test ..." names creatable by name, and clearing the log keeps values
  // from earlier tests out of processed() and samples().
  void SetUp() override {
    Valdoran::Testing::registerTestAlgorithms();
    Valdoran::Testing::testAlgorithmLog().clear();
  }
  // Values that the test algorithms record for each image they process, in processing order.
  std::vector<float> processed() { return Valdoran::Testing::testAlgorithmLog().processedValues(); }
  // Values of the sample that an algorithm was created from, one entry per image in that sample.
  std::vector<float> samples() { return Valdoran::Testing::testAlgorithmLog().sampleValues(); }

  // A default TestImageStream, which the first case below shows to be of kind 6.
  TestImageStream input;
};

// createCompatible accepts exactly one stream of any kind except 15, and rejects two streams, an
// image set and an empty list. Each case is run twice: once with a null out-pointer as a yes/no
// check, and once with an out-pointer that must receive an executor exactly when the case is
// accepted.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, CreateCompatibleTakesExactlyOneStreamOfAnyKindBut15) {
  // Kind 0 is accepted as well, so among the kinds tried, only 15 is refused.
  TestImageStream flat(ImageStream::Kind2D), other(ImageStream::KindOther), unknown(0);
  auto set = frameSet(1);
  struct Case {
    char const* what;
    DataList data;
    bool expected;
  } const cases[] = {
      {"stream of kind 6", {&input}, true},
      {"stream of kind 5", {&flat}, true},
      {"stream of kind 0", {&unknown}, true},
      {"stream of kind 15", {&other}, false},
      {"two streams", {&input, &flat}, false},
      {"an image set", {set.get()}, false},
      {"nothing", {}, false},
  };
  for (auto const& c : cases) {
    EXPECT_EQ(Executor::createCompatible(c.data, nullptr), c.expected) << c.what;
    Algorithm* made = nullptr;
    EXPECT_EQ(Executor::createCompatible(c.data, &made), c.expected) << c.what;
    // Takes ownership of whatever was created, so each iteration frees its executor; `made` stays
    // null for rejected cases.
    std::unique_ptr<Algorithm> owned(made);
    auto* executor = dynamic_cast<Executor*>(made);
    EXPECT_EQ(executor != nullptr, c.expected) << c.what;
    if (executor) {
      // An executor made this way starts with no algorithm but is already tied to the one stream
      // in the list.
      EXPECT_EQ(executor->algorithm(), nullptr) << c.what;
      EXPECT_EQ(executor->inputStream(), c.data.get(0)) << c.what;
    }
  }
}

// Checks the default parameter values, their order, and the output stream that exists right after
// construction.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ParametersAndOutputStreamAfterConstruction) {
  // Set to false so that the output's topDown can only match if it was copied from the input.
  input.topDownValue = false;
  Executor executor(input, nullptr);
  Properties stored;
  executor.configuration(&stored);
  // Each variable is seeded with a value other than the expected default, so the checks prove that
  // param() overwrote it.
  bool forceBlocking = true, processOnGpu = true;
  int queueSize = 0, imageIndex = -1;
  std::string name = "unset";
  EXPECT_TRUE(stored.param("forceBlocking", forceBlocking));
  EXPECT_TRUE(stored.param("processOnGpu", processOnGpu));
  EXPECT_TRUE(stored.param("queueSize", queueSize));
  EXPECT_TRUE(stored.param("imageIndex", imageIndex));
  EXPECT_TRUE(stored.param("algorithmName", name));
  EXPECT_FALSE(forceBlocking);
  EXPECT_FALSE(processOnGpu);
  EXPECT_EQ(queueSize, 5);
  EXPECT_EQ(imageIndex, 0);
  EXPECT_EQ(name, "");
  // No algorithmConfig block is written while there is no algorithm and no stored configuration.
  EXPECT_EQ(stored.subProperties("algorithmConfig"), nullptr);
  std::vector<std::string> order;
  for (auto const* p : executor.parameters()) order.push_back(p->name());
  // algorithmName is written to the configuration but is not one of the four listed parameters.
  EXPECT_EQ(order, (std::vector<std::string>{"forceBlocking", "processOnGpu", "queueSize", "imageIndex"}));

  ASSERT_NE(executor.stream(), nullptr);
  // The output stream starts with kind 6, copies the input's topDown and links back to the input.
  EXPECT_EQ(executor.stream()->kind(), 6);
  EXPECT_FALSE(executor.stream()->topDown());
  EXPECT_EQ(executor.stream()->inputStream(), &input);
}

// compute() needs either a name or a given algorithm; with neither it sets status 2 and logs
// exactly one error.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ComputeNeedsANameOrAnAlgorithm) {
  Executor executor(input, nullptr);
  Log::Capture log;
  executor.compute();
  EXPECT_EQ(executor.status(), 2);
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Error);
  EXPECT_EQ(entries[0].category, kExecutorLogCategory);
  EXPECT_EQ(entries[0].message, "Algorithm name required to instantiate algorithm!");
  // Setting any name is enough for compute() to set status 0, before any frame has arrived.
  executor.setStreamAlgorithmName("Beamforming");
  executor.compute();
  EXPECT_EQ(executor.status(), 0);

  auto given = std::make_unique<Valdoran::Testing::TestScaling>();
  given->setFactoryInfo({"StreamTest.Scaling", "Test Scaling", {}});
  // Kept before the move so the test can check that the executor holds this same object.
  Algorithm* const algorithm = given.get();
  Executor withAlgorithm(input, std::move(given));
  EXPECT_EQ(withAlgorithm.algorithm(), algorithm);
  // The executor reports the factory info's display name "Test Scaling", not the id
  // "StreamTest.Scaling".
  EXPECT_EQ(withAlgorithm.streamAlgorithmName(), "Test Scaling");
  withAlgorithm.compute();
  EXPECT_EQ(withAlgorithm.status(), 0);
}

TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, CreatesTheAlgorithmFromTheSelectedImageAndProcessesThatImage) {
  Executor executor(input, nullptr);
  // Index 2 selects the third image of each set, both for the creation sample and for processing.
  executor.imageIndex = 2;
  executor.setStreamAlgorithmName("Test Scaling");
  Results results(*executor.stream());
  // Captures Info level and above, so the creation message is seen.
  Log::Capture log(Log::Info);
  // The expectations show that the third image of frameSet(3, 1.0f) holds 3 and that of
  // frameSet(3, 10.0f) holds 12.
  input.emitFrame(frameSet(3, 1.0f), 7, 8);
  input.emitFrame(frameSet(3, 10.0f), 9, 10);
  executor.waitUntilCompleted();
  // The algorithm is created once, from a one-image sample taken from the first frame only.
  EXPECT_EQ(samples(), std::vector<float>{3.0f}) << "a one-image sample holding the third image";
  EXPECT_EQ(processed(), (std::vector<float>{3.0f, 12.0f}));
  EXPECT_EQ(messages(log), std::vector<std::string>{"Created algorithm: StreamTest.Scaling"});
  // Results of the queued mode arrive on the worker, so the test polls until both are in.
  ASSERT_TRUE(eventually([&] { return results.count() == 2; }));
  // 12 is scaled by the default factor 2 of Test Scaling, giving 24.
  EXPECT_EQ(Valdoran::Testing::firstValue(*results.at(1)->images()->get(0)), 24.0f);

  log.clear();
  // With 3 images the valid indices are 0 to 2, so 3 is out of range; the existing algorithm is
  // kept, an info message is logged and no result is emitted.
  executor.imageIndex = 3;
  input.emitFrame(frameSet(3, 1.0f));
  executor.waitUntilCompleted();
  EXPECT_EQ(messages(log), std::vector<std::string>{
                               "Image index 3 out of bounds for SharedImageSet with 3 images. No processing will be "
                               "performed."});
  EXPECT_EQ(results.count(), 2u);
}

// When the selected index is out of range while the algorithm is being created, creation is tried
// again on every frame, and it succeeds as soon as the index fits.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, AnIndexOutOfRangeAtCreationIsRetriedOnEveryFrame) {
  Executor executor(input, nullptr);
  // Blocking mode makes each emitFrame finish processing before it returns, so the log can be
  // checked right after.
  executor.forceBlocking = true;
  executor.imageIndex = 3;
  executor.setStreamAlgorithmName("Test Scaling");
  Log::Capture log(Log::Error);
  input.emitFrame(frameSet(3));
  input.emitFrame(frameSet(3));
  std::string const message = "Image index 3 out of bounds for SharedImageSet with 3 images.";
  // One error per frame; the text lacks the "No processing will be performed." ending used when an
  // algorithm already exists.
  EXPECT_EQ(messages(log), (std::vector<std::string>{message, message}));
  EXPECT_EQ(executor.status(), 2);
  EXPECT_EQ(executor.algorithm(), nullptr);
  executor.imageIndex = 0;
  input.emitFrame(frameSet(3));
  EXPECT_NE(executor.algorithm(), nullptr);
  // Image 0 of frameSet(3) holds 1, the only value processed once index 0 is chosen.
  EXPECT_EQ(processed(), std::vector<float>{1.0f});
}

// Both an unknown name and a descriptor without a create function make the first frame disconnect
// the input and clear the name; giving a new name reconnects.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ANameTheRegistryCannotCreateCutsTheInputUntilANewName) {
  // "Test Without Create" has a descriptor without create function.
  for (std::string name : {"No Such Algorithm", "Test Without Create"}) {
    for (bool blocking : {true, false}) {
      // Cleared on each of the four runs, since they share one test and one log.
      Valdoran::Testing::testAlgorithmLog().clear();
      // Counted per run, after the previous run's executor has been destroyed, so the count is a
      // baseline against which the executor's own connection shows as +1.
      std::size_t const connections = input.signalStreamData.connectionCount();
      Executor executor(input, nullptr);
      executor.forceBlocking = blocking;
      executor.setStreamAlgorithmName(name);
      // Setting a name is what connects the executor to the input.
      EXPECT_EQ(input.signalStreamData.connectionCount(), connections + 1);
      Log::Capture log(Log::Info);
      input.emitFrame(frameSet(1));
      executor.waitUntilCompleted();
      // The disconnect may land after emitFrame returns, so the count is polled.
      ASSERT_TRUE(eventually([&] { return input.signalStreamData.connectionCount() == connections; }))
          << name << ": the input is cut";
      EXPECT_EQ(messages(log), std::vector<std::string>{"Could not factory-create algorithm " + name}) << name;
      EXPECT_EQ(executor.streamAlgorithmName(), "") << name;
      EXPECT_EQ(executor.status(), 2) << name;

      // Not connected, so this frame is neither processed nor logged and processed() ends up
      // holding only 4.
      input.emitFrame(frameSet(1));  // reaches nothing
      executor.setStreamAlgorithmName("Test Scaling");
      // The new name connects again at once, before any frame.
      EXPECT_EQ(input.signalStreamData.connectionCount(), connections + 1) << name << ": connected again";
      input.emitFrame(frameSet(1, 4.0f));
      executor.waitUntilCompleted();
      EXPECT_EQ(processed(), std::vector<float>{4.0f}) << name;
      // The two Info entries are the creation failure and the later "Created algorithm" message.
      EXPECT_EQ(log.count(), 2u) << name;
    }
  }
}

// An algorithm that does not implement SequentialImageProcessor is rejected with an error after
// creation, and the executor ends up with no algorithm, an empty name and status 2.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, AnAlgorithmThatCannotProcessImagesOneByOneIsDropped) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Whole Set");
  Log::Capture log(Log::Error);
  input.emitFrame(frameSet(1));
  EXPECT_EQ(messages(log), std::vector<std::string>{
                               "Algorithm Test Whole Set is not capable of processing images sequentially. Implement "
                               "the SequentialImageProcessor interface."});
  EXPECT_EQ(executor.algorithm(), nullptr);
  EXPECT_EQ(executor.streamAlgorithmName(), "");
  EXPECT_EQ(executor.status(), 2);
  log.clear();
  input.emitFrame(frameSet(1));
  // With the name cleared, further frames produce no log entry at all.
  EXPECT_EQ(log.count(), 0u) << "later frames are dropped silently";
  // A usable name afterwards works as usual, and the 6 of the last frame is processed.
  executor.setStreamAlgorithmName("Test Scaling");
  input.emitFrame(frameSet(1, 6.0f));
  EXPECT_EQ(processed(), std::vector<float>{6.0f});
}

// For a set of 2 images of modality 4, a single-slice image gives output kind 5 and a three-slice
// image kind 6; each result carries the input's timestamps and exactly one image.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ResultsCarryTheInputsTimestampsAndSetTheOutputKind) {
  struct Case {
    int slices;
    int kind;
  } const cases[] = {{1, 5}, {3, 6}};
  for (auto const& c : cases) {
    Executor executor(input, nullptr);
    executor.setStreamAlgorithmName("Test Scaling");
    Results results(*executor.stream());
    // 123456789012 exceeds the 32-bit range, so the check shows the device timestamp is carried at
    // full 64-bit width.
    input.emitFrame(frameSet(2, 1.0f, 4, c.slices), 123456789012ull, 42);
    executor.waitUntilCompleted();
    ASSERT_TRUE(eventually([&] { return results.count() == 1; }));
    auto const item = results.at(0);
    EXPECT_EQ(item->timestampDevice(), 123456789012ull);
    EXPECT_EQ(item->timestampArrival(), 42u);
    EXPECT_EQ(item->stream(), executor.stream());
    ASSERT_EQ(item->images()->size(), 1u);
    EXPECT_EQ(executor.stream()->kind(), c.kind);
    EXPECT_EQ(executor.stream()->modality(), 4);
  }
}

// In blocking mode processing runs on the emitting thread itself, and a current OpenGL context is
// present even when the emitter has none.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, BlockingFramesRunOnTheEmittingThreadWithAContext) {
  if (!GL::ContextManager::get().isAvailable()) GTEST_SKIP() << "no OpenGL";
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Scaling");
  std::thread::id emitter;
  bool emitterHadContext = true;
  // A plain thread that has no context of its own emits the first frame.
  std::thread plain([&] {
    emitter = std::this_thread::get_id();
    emitterHadContext = GL::ContextManager::get().hasCurrent();
    input.emitFrame(frameSet(1));
  });
  plain.join();
  EXPECT_FALSE(emitterHadContext);
  // The second frame comes from a thread that has created its own context.
  std::thread withContext([&] {
    auto context = GL::ContextManager::get().createContext();
    input.emitFrame(frameSet(1));
  });
  withContext.join();
  auto& log = Valdoran::Testing::testAlgorithmLog();
  // The algorithm log is written from other threads, so it is read under its mutex.
  std::lock_guard<std::mutex> lock(log.mutex);
  ASSERT_EQ(log.threads.size(), 2u);
  EXPECT_EQ(log.threads[0], emitter) << "processed at once on the emitting thread";
  // Both processing calls saw a current context, including the one from the plain thread.
  EXPECT_EQ(log.hadContext, (std::vector<bool>{true, true})) << "through runWithOpenGL without a context";
}

// A queued frame is processed on a thread other than the emitter, with a context exactly when
// OpenGL is available.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, QueuedFramesRunOnTheWorkerWithItsOwnContext) {
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  input.emitFrame(frameSet(1));
  executor.waitUntilCompleted();
  auto& log = Valdoran::Testing::testAlgorithmLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  ASSERT_EQ(log.threads.size(), 1u);
  EXPECT_NE(log.threads[0], std::this_thread::get_id());
  EXPECT_EQ(log.hadContext[0], GL::ContextManager::get().isAvailable());
}

// processOnGpu decides whether the incoming image receives a GlImage representation before
// processing.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ProcessOnGpuGivesTheIncomingImagesTextures) {
  if (!GL::ContextManager::get().isAvailable()) GTEST_SKIP() << "no OpenGL";
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  for (bool onGpu : {false, true}) {
    executor.processOnGpu = onGpu;
    auto set = frameSet(1);
    // Holds the image so its representations can be inspected after the set has been moved into
    // the stream.
    std::shared_ptr<SharedImage> const image = set->get(0);
    input.emitFrame(std::move(set));
    executor.waitUntilCompleted();
    EXPECT_EQ(image->currentRepresentation<GlImage>() != nullptr, onGpu);
  }
}

// A texture made on the emitting thread's context is processed correctly by the worker; when the
// emitter has no context the frame is still processed, but a warning is logged.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, TexturesOfTheEmittingThreadReachTheWorkerBehindAFence) {
  if (!GL::ContextManager::get().isAvailable()) GTEST_SKIP() << "no OpenGL";
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  // 12 values fill one 4 by 3 by 1 float image, all 7.
  std::vector<float> const pixels(12, 7.0f);
  auto textureFrame = [&] {
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(4);
    set->add(GL::makeSharedImage(
        std::make_shared<GlImage>(ImageDescriptor(PixelType::Float, {4, 3, 1}, 1), pixels.data())));
    return set;
  };
  Log::Capture log(Log::Warning);
  std::thread withContext([&] {
    // The texture is created and emitted on this thread's own context, so no warning is expected.
    auto context = GL::ContextManager::get().createContext();
    input.emitFrame(textureFrame());
  });
  withContext.join();
  executor.waitUntilCompleted();
  EXPECT_EQ(processed(), std::vector<float>{7.0f});
  EXPECT_EQ(log.count(), 0u);

  // A texture made elsewhere, emitted from a thread without context.
  std::unique_ptr<SharedImageSet> made;
  // Made on this thread under runWithOpenGL, then handed to a plain thread that emits it without
  // any context.
  GL::ContextManager::get().runWithOpenGL([&] { made = textureFrame(); });
  std::thread plain([&] { input.emitFrame(std::move(made)); });
  plain.join();
  executor.waitUntilCompleted();
  EXPECT_EQ(processed(), (std::vector<float>{7.0f, 7.0f}));
  EXPECT_EQ(messages(log), std::vector<std::string>{
                               "ImageStreamData contains GL images, but the emitting thread does not have a GL "
                               "context. Cannot synchronize GL contexts. Results may be incomplete"});
  // The warning comes from the executor, not from its worker queue.
  EXPECT_EQ(log.entries()[0].category, kExecutorLogCategory);
}

// An exception thrown in the algorithm ends the worker with a warning; later frames queue up but
// are never processed, and waiting then ends with a warning instead of hanging.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, AnExceptionOnTheWorkerEndsItAndWaitingEndsWithAWarning) {
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Throwing");
  Log::Capture log(Log::Warning);
  input.emitFrame(frameSet(1, 1.0f));
  // The worker logs the exception's own text under its own category.
  ASSERT_TRUE(eventually([&] { return log.count() == 1; }));
  EXPECT_EQ(log.entries()[0].category, "BackgroundThreadQueue");
  EXPECT_EQ(log.entries()[0].message,
            "An unexpected exception occurred while running the processing thread: the frame is unreadable");
  input.emitFrame(frameSet(1, 2.0f));
  input.emitFrame(frameSet(1, 3.0f));
  executor.waitUntilCompleted();  // must end although the queue never empties
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].level, Log::Warning);
  EXPECT_EQ(entries[1].category, kExecutorLogCategory);
  // Only the start of the message is checked; rfind at position 0 returns 0 exactly when the
  // message begins with that prefix.
  EXPECT_EQ(entries[1].message.rfind("The processing thread has ended; ", 0), 0u) << entries[1].message;
  EXPECT_EQ(processed(), std::vector<float>{1.0f}) << "later frames are queued but never processed";
}

// In blocking mode the algorithm's exception propagates out of emitFrame to the emitting thread.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, InBlockingModeAnExceptionReachesTheEmittingThread) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Throwing");
  EXPECT_THROW(input.emitFrame(frameSet(1)), std::runtime_error);
  // A new name does not replace an algorithm that already exists, so the throwing one stays and
  // the next frame throws too.
  executor.setStreamAlgorithmName("Test Scaling");  // the existing algorithm stays
  EXPECT_THROW(input.emitFrame(frameSet(1)), std::runtime_error) << "the signal still emits after an exception";
}

TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, FramesAfterResetStreamAreProcessedButNotEmitted) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Scaling");
  // takeOutput moves the output stream into the list; Results attaches to it through the list.
  OwningDataList output = executor.takeOutput();
  ASSERT_EQ(output.size(), 1u);
  Results results(*dynamic_cast<Stream*>(output.get(0)));
  // After resetStream, stream() is null and frames are still processed but no result is emitted.
  executor.resetStream();
  EXPECT_EQ(executor.stream(), nullptr);
  input.emitFrame(frameSet(1));
  EXPECT_EQ(processed().size(), 1u);
  EXPECT_EQ(results.count(), 0u);
}

// An output taken from the executor keeps working after the executor is destroyed, and starting it
// still starts the input.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, TheOutputOutlivesAnExecutorThatHandedItOver) {
  OwningDataList output;
  {
    Executor executor(input, nullptr);
    output = executor.takeOutput();
    // The output can be taken only once; a second call returns an empty list.
    EXPECT_TRUE(executor.takeOutput().empty());
  }
  ASSERT_EQ(output.size(), 1u);
  auto* stream = dynamic_cast<SingleImageAlgorithmExecutorStream*>(output.get(0));
  ASSERT_NE(stream, nullptr);
  // Starting the detached output starts the input, which then reports Running.
  EXPECT_TRUE(stream->startAsync().get());
  EXPECT_EQ(input.currentState(), Stream::Running) << "and still reaches the input";
  EXPECT_TRUE(stream->stopAsync().get());
}

// Destroying the taken output first disconnects the executor from the input and stops its worker;
// the executor then ignores both frames and new names.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, DestroyingTheOutputFirstDisconnectsTheInputAndStopsTheWorker) {
  std::size_t const connections = input.signalStreamData.connectionCount();
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  OwningDataList output = executor.takeOutput();
  EXPECT_EQ(input.signalStreamData.connectionCount(), connections + 1);
  Log::Capture log;
  // Clearing the list destroys the output, which disconnects the input and joins the worker (the
  // Trace entry) before returning.
  output.clear();
  EXPECT_EQ(input.signalStreamData.connectionCount(), connections);
  EXPECT_TRUE(log.contains(Log::Trace, "BackgroundThreadQueue waiting for processing thread to finish."));
  EXPECT_EQ(executor.stream(), nullptr);
  input.emitFrame(frameSet(1));
  // Even a valid name does not reconnect a stopped executor, so nothing is processed.
  executor.setStreamAlgorithmName("Test Scaling");  // a stopped executor stays disconnected
  input.emitFrame(frameSet(1));
  EXPECT_EQ(input.signalStreamData.connectionCount(), connections);
  EXPECT_TRUE(processed().empty());
}

// configure() stores the name and the algorithmConfig block; until a frame creates the algorithm,
// configuration() writes that block back unchanged, and afterwards it writes the algorithm's own
// configuration.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ConfigurationStoresNameAndConfigurationUntilTheAlgorithmExists) {
  Properties stored;
  stored.setParam("forceBlocking", true);
  stored.setParam("queueSize", 3);
  stored.setParam("algorithmName", std::string("Test Scaling"));
  stored.addSubProperties("algorithmConfig")->setParam("factor", 5.0);

  Executor executor(input, nullptr);
  // Sets the parameters and the name, but no algorithm is created before a frame arrives.
  executor.configure(&stored);
  EXPECT_TRUE(executor.forceBlocking.value());
  EXPECT_EQ(executor.queueSize.value(), 3);
  EXPECT_EQ(executor.streamAlgorithmName(), "Test Scaling");

  Properties before;
  executor.configuration(&before);
  std::string name;
  double factor = 0;
  EXPECT_TRUE(before.param("algorithmName", name));
  EXPECT_EQ(name, "Test Scaling");
  ASSERT_NE(before.subProperties("algorithmConfig"), nullptr);
  EXPECT_TRUE(before.subProperties("algorithmConfig")->param("factor", factor));
  EXPECT_EQ(factor, 5.0) << "written back unchanged before the first frame";

  // Forced blocking makes creation and processing finish inside emitFrame, with factor 5 applied
  // at creation.
  input.emitFrame(frameSet(1, 2.0f));  // creates the algorithm and applies the block
  // Attached only after the first frame, so only the second result is counted: 2 × 5 = 10.
  Results results(*executor.stream());
  input.emitFrame(frameSet(1, 2.0f));
  ASSERT_EQ(results.count(), 1u);
  EXPECT_EQ(Valdoran::Testing::firstValue(*results.at(0)->images()->get(0)), 10.0f);

  Properties after;
  executor.configuration(&after);
  EXPECT_TRUE(after.param("algorithmName", name));
  EXPECT_EQ(name, "Test Scaling");
  EXPECT_TRUE(after.subProperties("algorithmConfig")->param("factor", factor));
  EXPECT_EQ(factor, 5.0) << "now the algorithm's own configuration";
}

// configure() with the current algorithm's name applies the new block at once; a different name
// changes streamAlgorithmName but leaves the running algorithm and its factor untouched.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ConfigureReconfiguresTheAlgorithmOfTheSameNameAtOnce) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Scaling");
  Results results(*executor.stream());
  // Default factor 2 gives the first result 2.
  input.emitFrame(frameSet(1, 1.0f));
  ASSERT_NE(executor.algorithm(), nullptr);

  Properties same;
  same.setParam("algorithmName", std::string("Test Scaling"));
  same.addSubProperties("algorithmConfig")->setParam("factor", 3.0);
  // Same name: factor 3 applies to the next frame, which gives 3.
  executor.configure(&same);
  input.emitFrame(frameSet(1, 1.0f));

  Properties other;
  other.setParam("algorithmName", std::string("Test Gated"));
  other.addSubProperties("algorithmConfig")->setParam("factor", 7.0);
  executor.configure(&other);
  EXPECT_EQ(executor.streamAlgorithmName(), "Test Gated");
  // Factor 7 of the other block is not applied, so this result is still 3.
  input.emitFrame(frameSet(1, 1.0f));  // the existing algorithm keeps running

  ASSERT_EQ(results.count(), 3u);
  EXPECT_EQ(Valdoran::Testing::firstValue(*results.at(0)->images()->get(0)), 2.0f);
  EXPECT_EQ(Valdoran::Testing::firstValue(*results.at(1)->images()->get(0)), 3.0f);
  EXPECT_EQ(Valdoran::Testing::firstValue(*results.at(2)->images()->get(0)), 3.0f);
  Properties written;
  executor.configuration(&written);
  std::string name;
  written.param("algorithmName", name);
  // configuration() writes the display name of the algorithm that exists, not the newer "Test
  // Gated".
  EXPECT_EQ(name, "Test Scaling") << "the existing algorithm's display name";
}

// signalOutputChanged fires once, when the first frame creates the algorithm, and not for later
// frames.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, CreatingTheAlgorithmAnnouncesTheNewOutput) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  int changes = 0;
  executor.signalOutputChanged.connect([&] { ++changes; });
  executor.setStreamAlgorithmName("Test Scaling");
  input.emitFrame(frameSet(1));
  input.emitFrame(frameSet(1));
  EXPECT_EQ(changes, 1);
}

// ---------------------------------------------------------------------------
// Threads

TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, AQueueSizeBelowOneKeepsOneWaitingFrame) {
  // Queue sizes 0 and -3 both act like 1: while a frame is being processed, only the newest
  // waiting frame is kept.
  for (int size : {0, -3}) {
    Valdoran::Testing::testAlgorithmLog().clear();
    Executor executor(input, nullptr);
    executor.queueSize = size;
    // Test Gated blocks inside processing until its gate opens, which holds the worker on the
    // first frame.
    executor.setStreamAlgorithmName("Test Gated");
    input.emitFrame(frameSet(1, 1.0f));
    // Waits until the first frame is inside the algorithm, so the next three all arrive while the
    // worker is busy.
    ASSERT_TRUE(Valdoran::Testing::testAlgorithmLog().gate.waitForWaiting(1));
    for (float value : {2.0f, 3.0f, 4.0f}) input.emitFrame(frameSet(1, value));
    Valdoran::Testing::testAlgorithmLog().gate.open();
    executor.waitUntilCompleted();
    // 2 and 3 were replaced by 4 in the queue, leaving 1 and 4 processed.
    EXPECT_EQ(processed(), (std::vector<float>{1.0f, 4.0f})) << size;
  }
}

// Parameters change on this thread while the input's own worker emits 300 frames; the only error
// allowed is the index-1 out-of-range message.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ParametersChangeWhileTheInputsWorkerEmits) {
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  Results results(*executor.stream());
  Log::Capture log(Log::Error);
  input.workFrames = 300;
  ASSERT_TRUE(input.startAsync().get());
  for (int k = 0; input.worked.load() < 300; ++k) {
    // Every fifth iteration selects index 1, which is out of range for the one-image frames.
    executor.imageIndex = k % 5 == 4 ? 1 : 0;
    executor.forceBlocking = k % 2 == 0;
    executor.processOnGpu = k % 7 == 0;
    executor.queueSize = 1 + k % 4;
    std::this_thread::yield();
  }
  // Switching back to queued mode and a valid index before waiting, so the last frames end
  // cleanly.
  executor.forceBlocking = false;
  executor.imageIndex = 0;
  executor.waitUntilCompleted();
  ASSERT_TRUE(input.stopAsync().get());
  EXPECT_GT(results.count(), 0u);
  for (auto const& e : log.entries())
    EXPECT_EQ(e.message.rfind("Image index 1 out of bounds for SharedImageSet with 1 images.", 0), 0u) << e.message;
}

// After a failed creation has disconnected the input, a rename while another listener holds an
// emission open must connect without waiting for that emission to end.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ANewNameConnectsWhileTheInputIsEmitting) {
  Executor executor(input, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("No Such Algorithm");
  input.emitFrame(frameSet(1));  // the failed creation cuts the input
  ASSERT_EQ(executor.streamAlgorithmName(), "");

  // Another listener of the input holds an emission open until the rename has
  // returned: connecting must not wait for that emission.
  Valdoran::Testing::Gate renamed;
  std::atomic<bool> renameSeen{false};
  // pass() blocks this listener until the gate opens, for at most 10 seconds, and its result is
  // recorded.
  auto holder = input.signalStreamData.connect([&](std::shared_ptr<StreamData const> const&) {
    renameSeen = renamed.pass(std::chrono::seconds(10));
  });
  std::thread emitter([&] { input.emitFrame(frameSet(1, 2.0f)); });
  // The rename starts only once the emission is held inside that listener.
  ASSERT_TRUE(renamed.waitForWaiting(1));
  // The gate opens only after this returns, so a rename that waited for the emission would stall
  // here until pass() timed out.
  executor.setStreamAlgorithmName("Test Scaling");
  renamed.open();
  emitter.join();
  EXPECT_TRUE(renameSeen.load()) << "the rename waited for the emission in progress";
  holder->disconnect();
  input.emitFrame(frameSet(1, 5.0f));
  // The frame of 2, emitted while renaming, is not processed; only the later 5 is.
  EXPECT_EQ(processed(), std::vector<float>{5.0f});
}

// resetStream during continuous emission: processing goes on, and at most the one result in flight
// at the reset still reaches the output.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, ResetStreamWhileTheWorkerEmits) {
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  OwningDataList output = executor.takeOutput();
  Results results(*dynamic_cast<Stream*>(output.get(0)));
  input.workFrames = 1000000;
  ASSERT_TRUE(input.startAsync().get());
  ASSERT_TRUE(eventually([&] { return results.count() > 2; }));
  executor.resetStream();
  std::size_t const emitted = results.count();
  std::size_t const done = processed().size();
  ASSERT_TRUE(eventually([&] { return processed().size() > done + 3; })) << "frames are still processed";
  ASSERT_TRUE(input.stopAsync().get());
  executor.waitUntilCompleted();
  // One result may already be on its way when resetStream runs, hence emitted + 1.
  EXPECT_LE(results.count(), emitted + 1) << "at most the result in flight at the reset goes out";
}

// Destroying the output while frames arrive stops the executor; the input keeps producing, but no
// further frame is processed.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, TheOutputIsDestroyedWhileFramesArrive) {
  Executor executor(input, nullptr);
  executor.setStreamAlgorithmName("Test Scaling");
  OwningDataList output = executor.takeOutput();
  Results results(*dynamic_cast<Stream*>(output.get(0)));
  input.workFrames = 1000000;
  ASSERT_TRUE(input.startAsync().get());
  ASSERT_TRUE(eventually([&] { return results.count() > 3; }));
  output.clear();
  EXPECT_EQ(executor.stream(), nullptr);
  int const emitted = input.worked.load();
  // Waits for several more frames from the input to show that none of them reach the executor.
  ASSERT_TRUE(eventually([&] { return input.worked.load() > emitted + 3; }));
  std::size_t const count = processed().size();
  ASSERT_TRUE(input.stopAsync().get());
  EXPECT_EQ(processed().size(), count) << "no frame reaches a stopped executor";
}

// Once the input is destroyed, both the executor and its output report no input, start and stop
// still succeed, pausing fails, and renames only warn.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, AfterTheInputIsDestroyedTheExecutorAndItsOutputForgetIt) {
  auto source = std::make_unique<TestImageStream>();
  Executor executor(*source, nullptr);
  executor.forceBlocking = true;
  executor.setStreamAlgorithmName("Test Scaling");
  // The executor keeps ownership of the output; this is a plain pointer to it.
  SingleImageAlgorithmExecutorStream* const output = executor.stream();
  ASSERT_TRUE(output->startAsync().get());
  source->emitFrame(frameSet(1, 3.0f));
  // Only the frame of 3 emitted before this point is ever processed.
  source.reset();

  EXPECT_EQ(executor.inputStream(), nullptr);
  EXPECT_EQ(output->inputStream(), nullptr);
  Log::Capture log(Log::Warning);
  EXPECT_TRUE(output->stopAsync().get());
  EXPECT_TRUE(output->startAsync().get());
  EXPECT_FALSE(output->pauseAsync().get());
  EXPECT_FALSE(output->supportsPausing());
  // A new name would connect to the input again.
  executor.setStreamAlgorithmName("No Such Algorithm");
  executor.setStreamAlgorithmName("Test Scaling");
  EXPECT_EQ(executor.streamAlgorithmName(), "Test Scaling");
  // The two warnings come one from the executor and one from its output, not one per call.
  EXPECT_EQ(countLogged(log, Log::Warning, "The input stream is gone"), 2u) << "once by the executor, once by its output";
  EXPECT_EQ(processed(), std::vector<float>{3.0f});
}

/// The input's own worker emits without pause, in both modes, while the input
/// is destroyed: its last frame is over before it goes, and nothing reaches
/// for it afterwards.
TEST_F(SingleImageStreamAlgorithmExecutorConcurrency, TheInputIsDestroyedWhileItsWorkerEmitsToTheExecutor) {
  // For both modes the input is destroyed while its worker emits and another thread renames;
  // afterwards the executor reports no input and processes nothing more.
  for (bool const blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "queued");
    Valdoran::Testing::testAlgorithmLog().clear();
    auto source = std::make_unique<TestImageStream>();
    Executor executor(*source, nullptr);
    executor.forceBlocking = blocking;
    executor.setStreamAlgorithmName("Test Scaling");
    Results results(*executor.stream());
    // So many frames that the worker is still emitting when the source is destroyed.
    source->workFrames = 1000000000;
    // Starting the output starts the input's worker.
    ASSERT_TRUE(executor.stream()->startAsync().get());
    ASSERT_TRUE(eventually([&] { return results.count() > 3; }));
    std::thread rename([&] {
      // Fifty renames race with the destruction of the source, which tests connecting against the
      // input going away.
      for (int k = 0; k < 50; ++k) executor.setStreamAlgorithmName("Test Scaling");
    });
    source.reset();
    rename.join();
    executor.waitUntilCompleted();
    std::size_t const count = processed().size();
    EXPECT_EQ(executor.inputStream(), nullptr);
    EXPECT_TRUE(executor.stream()->stopAsync().get());
    // Stopping the output after the input is gone processes no frame further.
    EXPECT_EQ(processed().size(), count);
  }
}

}  // namespace
}  // namespace Valdoran::US
