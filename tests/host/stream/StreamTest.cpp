/*
 * Exercises the Stream state machine as ImageStream subclasses see it. Requests return futures and
 * are carried out in order on the stream's control thread; each transition calls the subclass hook
 * and announces the new state, and while running a worker calls doWork and emits its items.
 * Destruction is driven from other threads and from slots of the stream's own signals: requests
 * taken before it still finish, new ones are refused, the stream is stopped and closed through the
 * subclass hooks, and signalDestroyed fires once. Destroying a stream on its own threads outside a
 * state slot ends the program. The last cases cover ImageStreamData's shared images and items
 * flowing while the state changes.
 */
#include "host/stream/Stream.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/GlImage.h"
#include "host/stream/ImageStreamData.h"

#include <gtest/gtest.h>

#include <future>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Valdoran {
namespace {

using Testing::eventually;
using Testing::TestImageStream;
using State = Stream::State;

/// Records every state change of a stream while it lives.
struct StateTrace {
  explicit StateTrace(Stream& stream) {
    // The slot runs on whichever thread announces the change, so it appends under the mutex while
    // the test reads from its own thread.
    connection = stream.signalStateChanged.connect([this](Stream::StateChange change) {
      std::lock_guard<std::mutex> lock(mutex);
      changes.push_back(change.current);
    });
  }
  // The trace is declared after the stream and so is destroyed first; disconnecting keeps a later
  // announcement from reaching a destroyed trace.
  ~StateTrace() { connection->disconnect(); }
  std::vector<State> take() {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns the changes so far and empties the list, so each step sees only its own changes.
    return std::exchange(changes, {});
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return changes.size();
  }
  std::shared_ptr<SignalConnection> connection;
  std::mutex mutex;
  std::vector<State> changes;
};

TEST(StreamConcurrency, RequestsWalkTheStatesAndAnswerThroughFutures) {
  TestImageStream stream;
  StateTrace trace(stream);
  EXPECT_EQ(stream.currentState(), Stream::Closed);

  // Each step sends one request and checks its answer and the states it passed through. For
  // example, start from Closed answers true after Open then Running, and close from Running passes
  // Open then Closed. A request for the state already held answers true with no change; pause
  // while Closed and resume while Open answer false.
  struct Step {
    char const* what;
    std::function<std::future<bool>()> request;
    bool answer;
    std::vector<State> changes;
  } const steps[] = {
      {"pause while closed", [&] { return stream.pauseAsync(); }, false, {}},
      {"start opens first", [&] { return stream.startAsync(); }, true, {Stream::Open, Stream::Running}},
      {"start again", [&] { return stream.startAsync(); }, true, {}},
      {"resume while running", [&] { return stream.resumeAsync(); }, true, {}},
      {"pause", [&] { return stream.pauseAsync(); }, true, {Stream::Paused}},
      {"resume", [&] { return stream.resumeAsync(); }, true, {Stream::Running}},
      {"stop", [&] { return stream.stopAsync(); }, true, {Stream::Open}},
      {"stop again", [&] { return stream.stopAsync(); }, true, {}},
      {"resume while stopped", [&] { return stream.resumeAsync(); }, false, {}},
      {"start", [&] { return stream.startAsync(); }, true, {Stream::Running}},
      {"close stops first", [&] { return stream.closeAsync(); }, true, {Stream::Open, Stream::Closed}},
      {"open", [&] { return stream.openAsync(); }, true, {Stream::Open}},
  };
  for (auto const& step : steps) {
    EXPECT_EQ(step.request().get(), step.answer) << step.what;
    EXPECT_EQ(trace.take(), step.changes) << step.what;
  }
  // Hooks run only on real transitions. opens counts the first start and the final open, and stops
  // counts the stop and the close; the repeated stop called no hook.
  EXPECT_EQ(stream.opens.load(), 2);
  EXPECT_EQ(stream.starts.load(), 2);
  EXPECT_EQ(stream.pauses.load(), 1);
  EXPECT_EQ(stream.resumes.load(), 1);
  EXPECT_EQ(stream.stops.load(), 2);
  EXPECT_EQ(stream.closes.load(), 1);
  EXPECT_EQ(stream.currentState(), Stream::Open);
}

TEST(StreamConcurrency, AHookThatRefusesOrThrowsLeavesTheState) {
  TestImageStream stream;
  ASSERT_TRUE(stream.openAsync().get());
  // A hook that returns false gives a false answer and leaves the state as it was.
  stream.answer = false;
  EXPECT_FALSE(stream.startAsync().get());
  EXPECT_EQ(stream.currentState(), Stream::Open);
  stream.answer = true;
  stream.throwOnStart = true;
  auto failed = stream.startAsync();
  // The exception reaches the requester through the future, and the state again stays Open.
  EXPECT_THROW(failed.get(), std::runtime_error);
  EXPECT_EQ(stream.currentState(), Stream::Open);
  stream.throwOnStart = false;
  ASSERT_TRUE(stream.startAsync().get());
  stream.answer = false;
  EXPECT_FALSE(stream.stopAsync().get()) << "a stream that refuses to stop goes on running";
  EXPECT_EQ(stream.currentState(), Stream::Running);
  stream.answer = true;
  EXPECT_TRUE(stream.stopAsync().get());
}

TEST(StreamConcurrency, DroppedFuturesDoNotBlockAndRequestsRunInOrder) {
  TestImageStream stream;
  StateTrace trace(stream);
  // Nobody keeps these futures; their destructors must not wait.
  stream.startAsync();
  stream.pauseAsync();
  stream.stopAsync();
  // The stop hook runs before the stream announces its new state: wait for
  // the announcement too.
  ASSERT_TRUE(eventually([&] { return stream.stops.load() == 1 && trace.count() >= 4; }));
  EXPECT_EQ(trace.take(), (std::vector<State>{Stream::Open, Stream::Running, Stream::Paused, Stream::Open}));
}

TEST(StreamConcurrency, TheWorkerCallsDoWorkWhileRunningWithAContextWhenAsked) {
  // Three frames each way; the device timestamps 100, 101 and 102 come from the test stream's
  // worker. doWork has a context only when one was asked for and OpenGL is available.
  for (bool openGl : {false, true}) {
    TestImageStream stream;
    stream.requiresOpenGl = openGl;
    stream.workFrames = 3;
    std::mutex mutex;
    std::vector<std::uint64_t> device;
    stream.signalStreamData.connect([&](std::shared_ptr<StreamData const> item) {
      std::lock_guard<std::mutex> lock(mutex);
      device.push_back(item->timestampDevice());
    });
    ASSERT_TRUE(stream.startAsync().get());
    ASSERT_TRUE(eventually([&] { return stream.worked.load() == 3; }));
    ASSERT_TRUE(stream.stopAsync().get());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(device, (std::vector<std::uint64_t>{100, 101, 102}));
    EXPECT_EQ(stream.workHadContext.load(), openGl && GL::ContextManager::get().isAvailable());
  }
}

TEST(StreamConcurrency, AnExceptionInDoWorkIsLoggedAndRestsTheWorker) {
  struct Failing : Testing::TestImageStream {
    std::atomic<int> calls{0};
    WorkResult doWork() override {
      ++calls;
      // The error is logged under Stream and doWork is not called again, yet the stream stays up:
      // the stop still succeeds and leaves it Open.
      throw std::runtime_error("sensor unplugged");
    }
  } stream;
  Log::Capture log;
  ASSERT_TRUE(stream.startAsync().get());
  ASSERT_TRUE(eventually([&] { return log.contains(Log::Error, "sensor unplugged", "Stream"); }));
  ASSERT_TRUE(stream.stopAsync().get());
  EXPECT_EQ(stream.calls.load(), 1);
  EXPECT_EQ(stream.currentState(), Stream::Open);
}

/// Notes its hooks in a list that outlives it; its start waits at a gate.
class NotingStream : public ImageStream {
 public:
  NotingStream(Testing::Gate& gate, std::function<void(char const*)> note) : m_gate(gate), m_note(std::move(note)) {}
  // Called here, while the object is still a NotingStream, so the stop and close run these hooks;
  // from the base destructor virtual calls would no longer reach them.
  ~NotingStream() override { closeForDestruction(); }

  bool supportsPausing() const override { return true; }

 protected:
  // The comma operator notes the hook, then answers true.
  bool openImpl() override { return m_note("open"), true; }
  bool startImpl() override {
    // Blocks until the gate is open; a gate opened beforehand lets it pass at once.
    m_gate.pass();
    m_note("start");
    return true;
  }
  bool stopImpl() override { return m_note("stop"), true; }
  bool pauseImpl() override { return m_note("pause"), true; }
  bool closeImpl() override { return m_note("close"), true; }

 private:
  Testing::Gate& m_gate;
  std::function<void(char const*)> m_note;
};

TEST(StreamConcurrency, DestructionRunsTakenRequestsThenClosesRefusesNewOnesAndSignalsOnce) {
  std::mutex mutex;
  std::vector<std::string> notes;
  auto note = [&](char const* what) {
    std::lock_guard<std::mutex> lock(mutex);
    notes.push_back(what);
  };
  Testing::Gate gate;
  auto stream = std::make_unique<NotingStream>(gate, note);
  NotingStream* const raw = stream.get();
  // The start is held at the gate when the destruction begins on another thread.
  std::future<bool> started = raw->startAsync();
  ASSERT_TRUE(gate.waitForWaiting(1));
  State stateWhenSignalled = Stream::Running;
  bool refusedWhenSignalled = false;
  raw->signalDestroyed.connect([&] {
    note("destroyed");
    stateWhenSignalled = raw->currentState();
    // Inside the slot a new request is answered false at once, without waiting.
    refusedWhenSignalled = !raw->startAsync().get();
  });
  std::thread destroyer([&] { stream.reset(); });
  // Opening the gate lets the held start finish; only then do the stop and close of the
  // destruction run, followed by the signal.
  gate.open();
  destroyer.join();
  EXPECT_TRUE(started.get()) << "the start taken before the destruction ran with the stream's own hook";
  EXPECT_EQ(notes, (std::vector<std::string>{"open", "start", "stop", "close", "destroyed"}));
  EXPECT_EQ(stateWhenSignalled, Stream::Closed);
  EXPECT_TRUE(refusedWhenSignalled);

  // A class that leaves it to the base is announced by the base.
  int signals = 0;
  // ImageStream itself is closed and announced by its own destructor.
  auto plain = std::make_unique<ImageStream>();
  plain->signalDestroyed.connect([&] { ++signals; });
  ASSERT_TRUE(plain->startAsync().get());
  ASSERT_TRUE(plain->stopAsync().get());  // its worker must not call it while its parts go
  plain.reset();
  EXPECT_EQ(signals, 1);
}

/// Hooks and signals of a stream in the order they ran, with the threads of
/// the state changes and of the destruction.
struct Notes {
  void note(char const* what) {
    std::lock_guard<std::mutex> lock(mutex);
    list.push_back(what);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(list, {});
  }
  std::mutex mutex;
  std::vector<std::string> list;
};

TEST(StreamConcurrency, DestroyedByASlotOfItsOwnStateSignalItClosesAndAnswersEveryRequestWithoutTouchingItAgain) {
  struct Case {
    char const* what;
    bool startedFirst;
    std::function<std::future<bool>(Stream&)> request;
    State destroyedOn;
    bool answer;
    std::vector<std::string> notes;
  } const cases[] = {
      {"start, on reaching running", false, [](Stream& s) { return s.startAsync(); }, Stream::Running, true,
       {"open", "start", "stop", "close", "destroyed"}},
      {"start, on opening before starting", false, [](Stream& s) { return s.startAsync(); }, Stream::Open, false,
       {"open", "close", "destroyed"}},
      {"close, on stopping before closing", true, [](Stream& s) { return s.closeAsync(); }, Stream::Open, false,
       {"stop", "close", "destroyed"}},
      {"pause, on pausing", true, [](Stream& s) { return s.pauseAsync(); }, Stream::Paused, true,
       {"pause", "stop", "close", "destroyed"}},
  };
  for (auto const& c : cases) {
    Notes notes;
    Testing::Gate gate;
    gate.open();
    auto stream = std::make_unique<NotingStream>(gate, [&](char const* what) { notes.note(what); });
    if (c.startedFirst) {
      ASSERT_TRUE(stream->startAsync().get()) << c.what;
    }
    // Drops the notes of the setup start.
    notes.take();

    Testing::Gate destroying;
    std::thread::id control;
    std::vector<std::thread::id> destroyedOn;
    bool refusedWhenSignalled = false;
    NotingStream* const raw = stream.get();
    raw->signalDestroyed.connect([&] {
      notes.note("destroyed");
      destroyedOn.push_back(std::this_thread::get_id());
      refusedWhenSignalled = !raw->startAsync().get();
    });
    raw->signalStateChanged.connect([&, target = c.destroyedOn](Stream::StateChange change) {
      // Once reset, stream is null, so the stop and close of the destruction do not start it
      // again.
      if (change.current != target || !stream) return;
      control = std::this_thread::get_id();
      // Holds the control thread inside the slot until the two requests below are queued.
      destroying.pass();
      stream.reset();
    });
    std::future<bool> answer = c.request(*raw);
    // Requests taken while the slot is about to destroy the stream stay
    // queued behind the one in progress.
    ASSERT_TRUE(destroying.waitForWaiting(1)) << c.what;
    std::future<bool> queued[] = {raw->resumeAsync(), raw->stopAsync()};
    destroying.open();

    EXPECT_EQ(answer.get(), c.answer) << c.what;
    for (auto& q : queued) EXPECT_FALSE(q.get()) << c.what << ": a request queued behind the destruction";
    EXPECT_EQ(notes.take(), c.notes) << c.what;
    EXPECT_EQ(destroyedOn, std::vector<std::thread::id>{control}) << c.what << ": signalled once, on the control thread";
    EXPECT_TRUE(refusedWhenSignalled) << c.what;
  }
}

TEST(StreamConcurrency, DestroyedByItsStateSlotAsSoonAsItRunsItIsNotTouchedByTheThreadThatStartedIt) {
  // Nothing but the request orders the starting thread against the slot: any
  // access of the requester to the stream after queuing would race with the
  // destruction (a report of the thread sanitizer, a use of freed memory for
  // the address sanitizer). Several rounds, for the control thread to be
  // both a fresh one and one woken from its wait.
  for (int round = 0; round < 20; ++round) {
    // Created with new because the state slot deletes it; nothing touches the pointer after the
    // start is queued.
    auto* const stream = new TestImageStream();
    if (round % 2 == 1) {
      ASSERT_TRUE(stream->openAsync().get());
    }
    stream->signalStateChanged.connect([stream](Stream::StateChange change) {
      if (change.current == Stream::Running) delete stream;
    });
    // The answer comes after the destruction, which ran inside the start.
    EXPECT_TRUE(stream->startAsync().get()) << "round " << round;
  }
}

/// Destroys itself on one of its own threads, outside a slot of its state
/// signal: from its start hook, or from a slot of the item its `doWork` emits.
class SelfDestroyingStream : public ImageStream {
 public:
  explicit SelfDestroyingStream(bool byHook) : m_byHook(byHook) {
    // Without the hook, the first item doWork emits reaches this slot on the worker thread and
    // deletes the stream there.
    if (!byHook) signalStreamData.connect([this](std::shared_ptr<StreamData const> const&) { delete this; });
  }
  ~SelfDestroyingStream() override { closeForDestruction(); }

 protected:
  bool startImpl() override {
    // Deletes itself on the control thread inside its start hook, outside any state slot.
    if (m_byHook) delete this;
    return true;
  }
  WorkResult doWork() override {
    // The null item only triggers the slot; callAgain false keeps the worker from calling doWork
    // again.
    signalStreamData.emitSignal(nullptr);
    WorkResult result;
    result.callAgain = false;
    return result;
  }

 private:
  bool const m_byHook;
};

/// Starts a stream that destroys itself and waits for the program to end.
void startSelfDestroyingStream(bool byHook) {
  // Console output prints the logged reason, where EXPECT_DEATH looks for it.
  Log::setConsoleOutput(true);
  (new SelfDestroyingStream(byHook))->startAsync();
  // An always-false condition waits out the full time, keeping this process alive while the stream
  // ends it.
  Testing::eventually([] { return false; });
}

TEST(StreamDeathTest, DestroyedOnItsOwnThreadsOutsideAStateSlotItEndsTheProgramSayingWhy) {
  // A new process for each case: the stream's threads do not survive a fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(startSelfDestroyingStream(false), "destroyed on its worker thread \\(by doWork or a slot of its items\\)");
  EXPECT_DEATH(startSelfDestroyingStream(true), "destroyed on its control thread outside a slot of its state signal");
}

TEST(ImageStreamData, SharesItsImagesAndTellsWhetherItHoldsTextures) {
  TestImageStream stream;
  auto set = Testing::frameSet(2);
  // Image 1 gets timestamp 12.5, which the clone must carry over.
  set->setTimestamp(1, 12.5);
  SharedImage* const second = set->get(1).get();
  ImageStreamData item(&stream, std::move(set));
  EXPECT_EQ(item.stream(), &stream);
  EXPECT_FALSE(item.containsGlImage());
  // The clone holds the same images and keeps their timestamps and modality.
  auto clone = item.shallowCloneToSharedImageSet();
  ASSERT_EQ(clone->size(), 2u);
  EXPECT_EQ(clone->get(1).get(), second) << "shared, not copied";
  EXPECT_EQ(clone->timestamp(1), 12.5);
  EXPECT_EQ(clone->modality(), 4);

  if (!GL::ContextManager::get().isAvailable()) GTEST_SKIP() << "no OpenGL";
  // Gives the second image a GlImage made in an OpenGL context, after which the item reports that
  // it holds textures.
  GL::ContextManager::get().runWithOpenGL([&] { second->sharedCustom<GlImage>(); });
  second->setDirty<GlImage>();
  EXPECT_TRUE(item.containsGlImage());
}

TEST(StreamConcurrency, ItemsFlowWhileAnotherThreadStartsAndStops) {
  TestImageStream stream;
  // Enough frames that the worker never runs out during the five rounds.
  stream.workFrames = 1000000;
  std::atomic<int> received{0};
  stream.signalStreamData.connect([&](std::shared_ptr<StreamData const> const&) { ++received; });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(stream.startAsync().get());
    int const before = received.load();
    // Each round waits for at least one new item before pausing.
    ASSERT_TRUE(eventually([&] { return received.load() > before; }));
    // The pause and resume futures are dropped; they are queued before the stop and must not block
    // the loop.
    stream.pauseAsync();
    stream.resumeAsync();
    ASSERT_TRUE(stream.stopAsync().get());
  }
  ASSERT_TRUE(stream.closeAsync().get());
  EXPECT_EQ(stream.currentState(), Stream::Closed);
}

}  // namespace
}  // namespace Valdoran
