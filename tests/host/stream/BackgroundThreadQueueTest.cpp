/*
 * Checks BackgroundThreadQueue, which hands timestamped tasks to a consumer on a worker thread.
 * The queue keeps at most its capacity of waiting tasks and drops the oldest when a new one comes.
 * A task in progress counts in size() but not against the capacity. enqueue returns a future that
 * completes when the task is processed or dropped by a newer one. The future is invalid once the
 * queue is stopped or when the payload is null, while a resize abandons the future. The tests also
 * pin down stop(): it logs one trace line before joining, must not hold the queue while joining,
 * and may be called from the worker itself.
 */
#include "host/stream/BackgroundThreadQueue.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

namespace Valdoran {
namespace {

using Testing::eventually;
using Testing::Gate;
using Queue = BackgroundThreadQueue<int>;

// stop() logs this at Trace level just before it joins the worker, and the tests wait for it to
// know the join has begun.
constexpr char const* kWaitingTrace = "BackgroundThreadQueue waiting for processing thread to finish.";

// A zero timeout polls the future without waiting.
bool isReady(std::future<void> const& f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

/// Records what it is handed; optionally waits at a gate, throws, or runs an
/// action of the test.
struct Consumer : BackgroundThreadConsumer<int> {
  // Records the task under the mutex, then gates, throws or runs the action outside the lock, so
  // processed() can be read while the worker is blocked here.
  void process(TimestampedPayload<int> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      values.push_back(*task.payload);
      arrivals.push_back(task.timestampArrival);
      // Whether a GL context is current on the worker thread when it processes the task.
      contexts.push_back(GL::ContextManager::get().hasCurrent());
    }
    if (gated) gate.pass();
    if (*task.payload == throwStandard) throw std::runtime_error("bad frame");
    if (*task.payload == throwOther) throw 42;
    if (action) action();
  }
  std::vector<int> processed() {
    std::lock_guard<std::mutex> lock(mutex);
    return values;
  }

  std::mutex mutex;
  std::vector<int> values;
  std::vector<std::uint64_t> arrivals;
  std::vector<bool> contexts;
  // Set before start(), so the worker only reads these fields afterwards.
  bool gated = false;
  Gate gate;
  int throwStandard = -1;
  int throwOther = -1;
  std::function<void()> action;
};

// The arrival time is 1000 plus the value, so the arrivals recorded by the consumer show which
// task came through unchanged.
TimestampedPayload<int> item(int value) {
  return {static_cast<std::uint64_t>(value), static_cast<std::uint64_t>(1000 + value), std::make_shared<int>(value)};
}

TEST(BackgroundThreadQueueConcurrency, CapacityOneKeepsOnlyTheNewestOfItemsQueuedBeforeTheWorkerRuns) {
  Consumer consumer;
  Queue queue(&consumer, 1);
  // With no worker running and capacity 1, each enqueue drops the task waiting before it and
  // completes that task's future, so only 3 remains.
  auto first = queue.enqueue(item(1));
  auto second = queue.enqueue(item(2));
  auto third = queue.enqueue(item(3));
  EXPECT_TRUE(isReady(first)) << "discarded tasks fulfil their promises";
  EXPECT_TRUE(isReady(second));
  EXPECT_FALSE(isReady(third));
  EXPECT_EQ(queue.size(), 1u);
  queue.start(false);
  ASSERT_EQ(third.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(consumer.processed(), std::vector<int>{3});
  // The arrival 1003 shows that the processed task is the one enqueued third, passed through
  // unchanged.
  EXPECT_EQ(consumer.arrivals, std::vector<std::uint64_t>{1003});
  ASSERT_TRUE(eventually([&] { return queue.size() == 0; }));
}

TEST(BackgroundThreadQueueConcurrency, WhileATaskRunsTheNewestWaitingTasksUpToTheCapacityAreKept) {
  Consumer consumer;
  consumer.gated = true;
  Queue queue(&consumer, 2);
  queue.start(false);
  auto inProgress = queue.enqueue(item(1));
  // Once task 1 waits at the gate it is in progress, so capacity 2 applies only to tasks 2 and 3,
  // and size() reports all three.
  ASSERT_TRUE(consumer.gate.waitForWaiting(1));
  queue.enqueue(item(2));
  queue.enqueue(item(3));
  EXPECT_EQ(queue.size(), 3u) << "two waiting besides the one in progress";
  queue.enqueue(item(4));  // costs the oldest waiting task
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_FALSE(isReady(inProgress));
  consumer.gate.open();
  ASSERT_EQ(inProgress.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  ASSERT_TRUE(eventually([&] { return queue.size() == 0; }));
  // Task 4 dropped task 2, so the worker runs 1, then 3 and 4 in order.
  EXPECT_EQ(consumer.processed(), (std::vector<int>{1, 3, 4}));
}

TEST(BackgroundThreadQueueConcurrency, CapacityChangesKeepAtLeastOneAndDropFrontEntries) {
  Consumer consumer;
  Queue queue(&consumer, 5);
  std::vector<std::future<void>> futures;
  for (int i = 1; i <= 5; ++i) futures.push_back(queue.enqueue(item(i)));
  EXPECT_EQ(queue.size(), 5u);
  // Shrinking to 3 drops the two oldest tasks, 1 and 2.
  queue.setMaxQueueSize(3);
  EXPECT_EQ(queue.maxQueueSize(), 3);
  EXPECT_EQ(queue.size(), 3u);
  // A resize fulfils no promise: the dropped task's promise is abandoned.
  EXPECT_THROW(futures[0].get(), std::future_error);
  queue.setMaxQueueSize(0);
  // A capacity of 0 is raised to 1, which leaves only task 5.
  EXPECT_EQ(queue.maxQueueSize(), 1);
  EXPECT_EQ(queue.size(), 1u);
  queue.setMaxQueueSize(1);
  EXPECT_EQ(queue.maxQueueSize(), 1);
  queue.start(false);
  ASSERT_EQ(futures[4].wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(consumer.processed(), std::vector<int>{5});
}

TEST(BackgroundThreadQueueConcurrency, StopJoinsOnceAndLaterItemsAreDiscarded) {
  Consumer consumer;
  Queue queue(&consumer, 2);
  queue.start(false);
  EXPECT_TRUE(queue.isWorkerRunning());
  ASSERT_EQ(queue.enqueue(item(1)).wait_for(std::chrono::seconds(20)), std::future_status::ready);
  Log::Capture log;
  // The second stop finds no worker to join, so only one trace entry is logged.
  queue.stop();
  queue.stop();
  auto const entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Trace);
  EXPECT_EQ(entries[0].category, "");
  EXPECT_EQ(entries[0].message, kWaitingTrace);
  EXPECT_FALSE(queue.isWorkerRunning());
  // After stop, enqueue returns an invalid future and queues nothing.
  EXPECT_FALSE(queue.enqueue(item(2)).valid());
  EXPECT_FALSE(queue.enqueue({1, 2, nullptr}).valid()) << "a task without payload is never queued";
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(consumer.processed(), std::vector<int>{1});
}

TEST(BackgroundThreadQueueConcurrency, StopReleasesTheQueueBeforeJoiningAWorkerInTheMiddleOfATask) {
  auto consumer = std::make_unique<Consumer>();
  consumer->gated = true;
  auto queue = std::make_unique<Queue>(consumer.get(), 3);
  queue->start(false);
  queue->enqueue(item(1));
  ASSERT_TRUE(consumer->gate.waitForWaiting(1));
  queue->enqueue(item(2));
  Log::Capture log;
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    // stop() runs on its own thread because it blocks in the join until the gated task finishes.
    queue->stop();
    stopped = true;
  });
  // The worker must be able to finish its task and leave while stop() joins:
  // the gate opens only once stop() has said it joins.
  EXPECT_TRUE(eventually([&] { return log.contains(Log::Trace, kWaitingTrace); })) << "stop() never reached its join";
  consumer->gate.open();
  // If stop() never returns, the stuck threads still use the queue and the consumer. The test
  // therefore detaches the stopper and releases both unique_ptrs, keeping them alive rather than
  // destroying them under those threads.
  if (!eventually([&] { return stopped.load(); })) {
    ADD_FAILURE() << "stop() never returned: it holds the queue while joining";
    stopper.detach();
    queue.release();
    consumer.release();
    return;
  }
  stopper.join();
  EXPECT_EQ(consumer->processed(), std::vector<int>{1});
  // stop ends the worker after its current task, and task 2 stays waiting.
  EXPECT_EQ(queue->size(), 1u) << "tasks still queued stay queued";
}

TEST(BackgroundThreadQueueConcurrency, AStopFromTheWorkerItselfEndsItWithoutJoiningItself) {
  Consumer consumer;
  Queue queue(&consumer, 2);
  // The consumer stops the queue from inside process, on the worker thread itself.
  consumer.action = [&] { queue.stop(); };
  queue.start(false);
  queue.enqueue(item(1));
  ASSERT_TRUE(eventually([&] { return !queue.isWorkerRunning(); }));
  EXPECT_FALSE(queue.enqueue(item(2)).valid());
  Log::Capture log;
  // This later stop from the test thread joins the worker that has already ended, and it logs the
  // trace line.
  queue.stop();  // joins the ended worker from this thread
  EXPECT_TRUE(log.contains(Log::Trace, kWaitingTrace));
  EXPECT_EQ(consumer.processed(), std::vector<int>{1});
}

TEST(BackgroundThreadQueueConcurrency, AnExceptionEndsTheWorkerAfterItsLogAndLaterItemsWaitForever) {
  struct Case {
    bool standard;
    char const* message;
  } const cases[] = {
      {true, "An unexpected exception occurred while running the processing thread: bad frame"},
      {false, "An unexpected exception occurred while running the processing thread."},
  };
  for (auto const& c : cases) {
    // Task 1 throws either a std::runtime_error or an int, which covers both log messages.
    Consumer consumer;
    (c.standard ? consumer.throwStandard : consumer.throwOther) = 1;
    Queue queue(&consumer, 3);
    Log::Capture log(Log::Error);
    queue.start(false);
    queue.enqueue(item(1));
    ASSERT_TRUE(eventually([&] { return !queue.isWorkerRunning(); })) << c.message;
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u) << c.message;
    // There is one Error entry under the BackgroundThreadQueue category, and it includes the
    // exception's text when the exception is a std::exception.
    EXPECT_EQ(entries[0].category, "BackgroundThreadQueue");
    EXPECT_EQ(entries[0].message, c.message);
    EXPECT_TRUE(queue.enqueue(item(2)).valid()) << "the queue keeps accepting tasks";
    queue.enqueue(item(3));
    // The three are tasks 2 and 3 and the task whose processing threw, since no worker is left to
    // take any of them.
    EXPECT_EQ(queue.size(), 3u) << "none is processed any more";
    queue.stop();
    EXPECT_EQ(consumer.processed(), std::vector<int>{1});
  }
}

TEST(BackgroundThreadQueueConcurrency, TheWorkerHasAContextOfItsOwnOnlyWhenAsked) {
  for (bool useGl : {false, true}) {
    Consumer consumer;
    Queue queue(&consumer, 1);
    queue.start(useGl);
    ASSERT_EQ(queue.enqueue(item(1)).wait_for(std::chrono::seconds(20)), std::future_status::ready);
    queue.stop();
    ASSERT_EQ(consumer.contexts.size(), 1u);
    // A context is current only when start was asked for one and the GL context manager can
    // provide it.
    EXPECT_EQ(consumer.contexts[0], useGl && GL::ContextManager::get().isAvailable());
  }
}

TEST(BackgroundThreadQueueConcurrency, FramesStayInOrderWhileProducersAndResizesRace) {
  Consumer consumer;
  Queue queue(&consumer, 2);
  queue.start(false);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    // Capacities cycle through 0 to 3, with 0 raised to 1, while the producer enqueues.
    for (int k = 0; !done; ++k) {
      queue.setMaxQueueSize(k % 4);
      std::this_thread::yield();
    }
  });
  std::thread producer([&] {
    for (int i = 0; i < 3000; ++i) queue.enqueue(item(i));
  });
  producer.join();
  done = true;
  resizer.join();
  // Item 3000 is enqueued after all the races, so it is the newest and must be processed. Its
  // future completing means the worker has caught up.
  auto last = queue.enqueue(item(3000));
  ASSERT_EQ(last.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  queue.stop();
  auto const values = consumer.processed();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 3000) << "the newest item is processed";
  // Dropped tasks may leave gaps, but the processed values must strictly increase.
  for (std::size_t i = 1; i < values.size(); ++i) ASSERT_LT(values[i - 1], values[i]) << "first in, first out";
}

}  // namespace
}  // namespace Valdoran
