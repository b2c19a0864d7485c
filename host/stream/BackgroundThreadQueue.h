#pragma once

#include "host/core/Log.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace Valdoran {

/// A stream item's payload with the item's two timestamps, copied unchanged.
template <typename T>
struct TimestampedPayload {
  std::uint64_t timestampDevice = 0;
  std::uint64_t timestampArrival = 0;
  /// The item; a task without payload is never queued.
  std::shared_ptr<T> payload;
};

/// Receives the tasks of a `BackgroundThreadQueue` on its worker thread.
template <typename T>
class BackgroundThreadConsumer {
 public:
  virtual ~BackgroundThreadConsumer() = default;
  virtual void process(TimestampedPayload<T> payload) = 0;
};

/// A bounded first-in-first-out queue of timestamped payloads served by one
/// worker thread, which may own an OpenGL context of its own and hands each
/// payload to the consumer. The producer never waits for processing: a full
/// queue drops its oldest waiting tasks, so the newest are processed.
///
/// At most `maxQueueSize()` tasks wait besides the one in progress. The
/// worker leaves the entry of the task in progress at the front of the queue
/// and removes the front entry when it has finished; an arrival on a full
/// queue or a resize may remove that entry earlier, and the worker's removal
/// then takes the next front entry.
///
/// An exception that leaves the consumer ends the worker for good (after an
/// error log): tasks are still accepted, but none is processed any more.
template <typename T>
class BackgroundThreadQueue {
 public:
  struct Task {
    TimestampedPayload<T> payload;
    /// Fulfilled once the task was processed, or as a waiting task is
    /// discarded for a newer one.
    std::shared_ptr<std::promise<void>> promise;
  };

  BackgroundThreadQueue(BackgroundThreadConsumer<T>* consumer, int maxQueueSize)
      : m_consumer(consumer), m_maxQueueSize(std::max(1, maxQueueSize)) {}

  ~BackgroundThreadQueue() {
    stop();
    std::lock_guard<std::mutex> lock(m_joinMutex);
    if (m_thread.joinable()) {
      // Only a queue destroyed by its own worker gets here; that worker cannot
      // be joined and must not touch the queue again.
      VALDORAN_LOG(Log::Error, "BackgroundThreadQueue", "The processing thread destroyed its own queue.");
      m_thread.detach();
    }
  }

  BackgroundThreadQueue(BackgroundThreadQueue const&) = delete;
  BackgroundThreadQueue& operator=(BackgroundThreadQueue const&) = delete;

  /// Starts the worker unless it runs or there is no consumer; with
  /// `useGlContext` the worker makes an OpenGL context of its own, current
  /// while it processes, and flushes it after every task.
  void start(bool useGlContext) {
    std::lock_guard<std::mutex> join(m_joinMutex);
    if (!m_consumer || m_thread.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopRequested = false;
      m_workerRunning = true;
    }
    m_thread = std::thread([this, useGlContext] { run(useGlContext); });
  }

  /// Ends the worker after the task in progress and joins it; queued tasks
  /// stay queued. Called from the worker itself (a consumer that ends its own
  /// queue), it only asks the worker to end: a thread cannot join itself.
  void stop() {
    if (std::this_thread::get_id() == m_workerId.load()) {
      requestStop();
      return;
    }
    std::lock_guard<std::mutex> join(m_joinMutex);
    if (!m_thread.joinable()) return;
    // The mutex is released before the join: the worker needs it to leave
    // its wait and to finish the task in progress.
    requestStop();
    VALDORAN_LOG(Log::Trace, "", "BackgroundThreadQueue waiting for processing thread to finish.");
    m_thread.join();
  }

  /// Queues `item`, dropping the oldest waiting tasks beyond the capacity.
  /// Returns the future of the task's promise; an invalid future when the
  /// item is discarded at once (no payload, or the queue was stopped).
  std::future<void> enqueue(TimestampedPayload<T> item) {
    std::future<void> done;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_stopRequested || !item.payload) return done;
      std::size_t const limit = static_cast<std::size_t>(m_busy ? m_maxQueueSize : m_maxQueueSize - 1);
      bool first = true;
      while (m_tasks.size() > limit) {
        // The first entry removed while busy is the task in progress, whose
        // promise the worker fulfils.
        if (!(first && m_busy)) m_tasks.front().promise->set_value();
        first = false;
        m_tasks.pop_front();
      }
      auto promise = std::make_shared<std::promise<void>>();
      done = promise->get_future();
      m_tasks.push_back(Task{std::move(item), std::move(promise)});
    }
    m_condition.notify_one();
    return done;
  }

  /// Sets the capacity (at least 1), dropping front entries beyond it; the
  /// entry of a task in progress counts like the others. Promises of dropped
  /// tasks are not fulfilled.
  void setMaxQueueSize(int value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_maxQueueSize == value) return;
    m_maxQueueSize = std::max(1, value);
    while (m_tasks.size() > static_cast<std::size_t>(m_maxQueueSize)) m_tasks.pop_front();
  }

  int maxQueueSize() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxQueueSize;
  }

  /// Number of entries: the waiting tasks and the one in progress.
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
  }

  /// Wakes the worker.
  void wakeUp() { m_condition.notify_one(); }

  /// False before `start`, once the worker has ended after `stop`, and once
  /// it has ended on an exception: queued tasks will then never be processed.
  bool isWorkerRunning() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_workerRunning;
  }

  /// Waits until every entry has been processed. Returns 0 then, or the
  /// number of entries left behind by a worker that has ended (after `stop`
  /// or an exception): waiting for those would never end.
  std::size_t waitUntilDrained() {
    for (;;) {
      std::size_t const left = size();
      if (left == 0) return 0;
      if (!isWorkerRunning()) return left;
      wakeUp();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  void requestStop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stopRequested = true;
    }
    m_condition.notify_one();
  }

  void run(bool useGlContext) {
    m_workerId.store(std::this_thread::get_id());
    std::unique_lock<std::mutex> lock(m_mutex);
    try {
      if (useGlContext) {
        m_glContext.reset();
        m_glContext = GL::ContextManager::get().createContext();
      }
      for (;;) {
        m_condition.wait(lock, [&] { return !m_tasks.empty() || m_stopRequested; });
        if (m_stopRequested) break;
        m_busy = true;
        Task const task = m_tasks.front();
        bool const flush = m_glContext != nullptr;
        lock.unlock();
        m_consumer->process(task.payload);
        task.promise->set_value();
        if (flush) GL::flush();
        lock.lock();
        m_busy = false;
        if (!m_tasks.empty()) m_tasks.pop_front();
      }
    } catch (std::exception const& e) {
      VALDORAN_LOG(Log::Error, "BackgroundThreadQueue",
                   "An unexpected exception occurred while running the processing thread: " << e.what());
    } catch (...) {
      VALDORAN_LOG(Log::Error, "BackgroundThreadQueue",
                   "An unexpected exception occurred while running the processing thread.");
    }
    if (!lock.owns_lock()) lock.lock();
    m_glContext.reset();
    m_workerRunning = false;
    m_workerId.store(std::thread::id());
  }

  std::deque<Task> m_tasks;
  bool m_busy = false;
  BackgroundThreadConsumer<T>* m_consumer;
  int m_maxQueueSize;
  std::thread m_thread;
  std::condition_variable m_condition;
  bool m_stopRequested = false;
  bool m_workerRunning = false;
  std::unique_ptr<GL::Context> m_glContext;
  mutable std::mutex m_mutex;
  // Serialises start, stop and the destructor, which all touch `m_thread`.
  std::mutex m_joinMutex;
  // The worker's id while it runs, so that a stop from the worker itself is
  // recognised without touching `m_thread`.
  std::atomic<std::thread::id> m_workerId{};
};

}  // namespace Valdoran
