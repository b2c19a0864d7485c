#pragma once

#include "StreamData.h"

#include "host/algorithm/Data.h"
#include "host/core/Configurable.h"
#include "host/core/Signal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Valdoran {

/// A live source of data items. Its state changes run asynchronously on a
/// control thread of the stream's own, one at a time in the order they were
/// asked for; each request answers through a future that never blocks in its
/// destructor, so callers may drop it. While the stream runs, a worker thread
/// calls `doWork` (with an OpenGL context current when the stream asks for
/// one), which produces the items and emits them on `signalStreamData`.
///
/// States (our numbering; only 4 = running is relied upon outside):
/// Closed 0 -> open -> Open 2 -> start -> Running 4 <-> pause/resume <->
/// Paused 5; stop returns to Open, close to Closed. Starting a closed stream
/// opens it first, closing a running one stops it first. A request that
/// does not apply to the current state (pausing a stream that is not
/// running, say) answers false; one that is already satisfied answers true.
/// A hook that answers false leaves the state unchanged; a hook that throws
/// leaves it unchanged too and passes the exception through the future.
///
/// Derived classes call `closeForDestruction` first in their own destructors
/// (so that no hook or `doWork` of theirs runs while they are destroyed, and
/// those who keep a plain pointer to the stream forget it while all of it is
/// still there); the base destructor does it with its own hooks for classes
/// that do not, and ends its threads. Owners stop (or close) a running
/// stream before they destroy it: that joins the worker, so its last call of
/// `doWork` is over before the destruction begins; the destructor's own close
/// is the safety net.
///
/// A slot of `signalStateChanged` may destroy the stream: the close then runs
/// at once on the control thread, every request still queued answers false,
/// and the control thread ends without touching the stream again; nor does
/// the thread that asked for the change once its request is queued. A stream is
/// never destroyed on its own threads otherwise: not by `doWork` or a slot of
/// an item emitted on the worker thread, not by a hook or anything it calls.
/// Those callers still run on the stream once the destruction is over, so
/// such a destruction is logged and ends the program.
class Stream : public Data, public Configurable {
 public:
  enum State : int { Closed = 0, Open = 2, Running = 4, Paused = 5 };

  struct StateChange {
    State previous;
    State current;
  };

  /// What one call of `doWork` asks of the worker.
  struct WorkResult {
    /// When to call `doWork` again (at once by default).
    std::chrono::steady_clock::time_point nextDue{};
    /// The call produced an item.
    bool produced = false;
    /// Keep calling `doWork` while running; false rests the worker until the
    /// stream is started again.
    bool callAgain = true;
  };

  explicit Stream(std::string name = {});
  ~Stream() override;
  Stream(Stream const&) = delete;
  Stream& operator=(Stream const&) = delete;

  std::string name() const;
  void setName(std::string name);
  /// Identifies the type of stream in stored configurations; empty by default.
  virtual std::string uuid() const { return {}; }

  State currentState() const;
  bool isRunning() const { return currentState() == Running; }

  std::future<bool> openAsync();
  std::future<bool> closeAsync();
  std::future<bool> startAsync();
  std::future<bool> stopAsync();
  std::future<bool> pauseAsync();
  std::future<bool> resumeAsync();

  virtual bool supportsPausing() const { return false; }
  /// When true, `doWork` is also called while paused.
  virtual bool worksWhilePaused() const { return false; }
  /// When true, the worker thread has an OpenGL context current while it
  /// calls `doWork`.
  virtual bool workerThreadRequiresOpenGl() const { return false; }
  /// Number of items (images, ...) in every emitted item.
  virtual int size() const { return 1; }

  /// The stream's items, emitted on whichever thread produces them.
  Signal<std::shared_ptr<StreamData const>> signalStreamData;
  /// Every state change, emitted on the control thread after it happened.
  Signal<StateChange> signalStateChanged;
  /// Emitted once, on the destroying thread, when the stream is destroyed:
  /// after its last close and before any of its parts go. From the start of
  /// that close on, every request answers false. Whoever keeps a plain
  /// pointer to the stream forgets it here.
  Signal<> signalDestroyed;

 protected:
  /// The first step of a derived class's destructor: refuses every later
  /// request, closes the stream with the derived class's hooks, waits for the
  /// close and emits `signalDestroyed`. Only the first call does anything.
  void closeForDestruction();

  // The hooks run on the control thread; the base versions accept.
  virtual bool openImpl() { return true; }
  virtual bool closeImpl() { return true; }
  virtual bool startImpl() { return true; }
  virtual bool stopImpl() { return true; }
  virtual bool pauseImpl() { return true; }
  virtual bool resumeImpl() { return true; }
  /// One step of production, on the worker thread. The base produces nothing
  /// and rests the worker.
  virtual WorkResult doWork();

 private:
  enum class Command { Open, Close, Start, Stop, Pause, Resume };
  struct Request {
    Command command;
    std::shared_ptr<std::promise<bool>> promise;
  };

  std::future<bool> request(Command command);
  /// Queues `command` for the control thread (starting it when needed);
  /// called with `m_mutex` held.
  std::future<bool> queue(Command command);
  /// The close of a stream destroyed by a slot of its state signal; on the
  /// control thread.
  void closeOnControlThread();
  /// Ends the program when the calling thread cannot see the stream
  /// destroyed (see the class comment); called with `m_mutex` held.
  void refuseDestructionOnOwnThreads() const;
  void controlLoop();
  // `openFromClosed`, `stopFromRunning` and `setState` answer false when a
  // state slot destroyed the stream; `execute` then returns at once.
  bool execute(Command command);
  bool openFromClosed();
  bool stopFromRunning();
  bool setState(State state);
  void startWorker();
  void stopWorker();
  void workerLoop();

  mutable std::mutex m_mutex;
  std::condition_variable m_controlWake;
  std::condition_variable m_workerWake;
  std::deque<Request> m_requests;
  std::thread m_control;
  bool m_controlEnd = false;
  // Set by `closeForDestruction`: requests are refused from then on.
  bool m_destroying = false;
  // Set when the destructor is over. The control thread keeps its own
  // reference: a state slot that destroyed the stream returns into it.
  std::shared_ptr<std::atomic<bool>> const m_gone = std::make_shared<std::atomic<bool>>(false);
  // The control thread only: a state change is being announced.
  bool m_announcing = false;
  std::thread m_worker;
  // The worker's thread until it has been joined (`m_worker` is emptied
  // before the join).
  std::thread::id m_workerId;
  bool m_workerEnd = false;
  State m_state = Closed;
  std::string m_name;
};

}  // namespace Valdoran
