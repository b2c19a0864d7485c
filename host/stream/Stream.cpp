#include "Stream.h"

#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/gl/ContextManager.h"

#include <exception>
#include <utility>

namespace Valdoran {

Stream::Stream(std::string name) : m_name(std::move(name)) {}

Stream::~Stream() {
  // Derived classes have closed with their own hooks; what is left closes
  // with the base's.
  closeForDestruction();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlEnd = true;
  }
  m_controlWake.notify_all();
  if (m_control.joinable()) {
    // Destroyed by a slot of its own state signal, the control thread ends
    // on `m_gone` once the slot has returned.
    if (m_control.get_id() == std::this_thread::get_id())
      m_control.detach();
    else
      m_control.join();
  }
  stopWorker();
  m_gone->store(true);
}

std::string Stream::name() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_name;
}

void Stream::setName(std::string name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_name = std::move(name);
}

Stream::State Stream::currentState() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_state;
}

std::future<bool> Stream::openAsync() { return request(Command::Open); }
std::future<bool> Stream::closeAsync() { return request(Command::Close); }
std::future<bool> Stream::startAsync() { return request(Command::Start); }
std::future<bool> Stream::stopAsync() { return request(Command::Stop); }
std::future<bool> Stream::pauseAsync() { return request(Command::Pause); }
std::future<bool> Stream::resumeAsync() { return request(Command::Resume); }

Stream::WorkResult Stream::doWork() {
  WorkResult result;
  result.callAgain = false;
  return result;
}

void Stream::closeForDestruction() {
  std::future<bool> closed;
  bool onControlThread = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_destroying) return;
    refuseDestructionOnOwnThreads();
    m_destroying = true;
    // Queued behind every request already taken, so that none of them runs
    // a hook later. A stream that never had a control thread is closed
    // already.
    onControlThread = m_control.joinable() && m_control.get_id() == std::this_thread::get_id();
    if (m_control.joinable() && !onControlThread) closed = queue(Command::Close);
  }
  if (onControlThread) closeOnControlThread();
  m_controlWake.notify_one();
  if (closed.valid()) closed.wait();
  signalDestroyed.emitSignal();
}

void Stream::closeOnControlThread() {
  // The slot that destroys the stream runs inside the announcement of a state
  // change, when no hook is under way: the close runs here, with the derived
  // class's hooks, ahead of the requests still queued. Those are refused:
  // their hooks would run on a destroyed stream. The close's own state
  // changes go unannounced (the state signal is still being emitted), and a
  // failed close is not the destructor's to report.
  try {
    execute(Command::Close);
  } catch (...) {
  }
  std::deque<Request> refused;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    refused.swap(m_requests);
  }
  for (auto const& r : refused) r.promise->set_value(false);
}

void Stream::refuseDestructionOnOwnThreads() const {
  auto const self = std::this_thread::get_id();
  char const* where = nullptr;
  if (self == m_workerId)
    where = "on its worker thread (by doWork or a slot of its items)";
  else if (m_control.joinable() && self == m_control.get_id() && !m_announcing)
    where = "on its control thread outside a slot of its state signal (by a hook)";
  if (!where) return;
  // The caller goes on with the stream once the destruction is over, and the
  // worker cannot be joined from itself: nothing sound is left to do.
  VALDORAN_LOG(Log::Error, "Stream",
               "Stream '" << String::printableLine(m_name) << "' was destroyed " << where
                          << ", which is not supported; ending the program");
  std::terminate();
}

std::future<bool> Stream::request(Command command) {
  std::future<bool> future;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_controlEnd || m_destroying) {
      std::promise<bool> refused;
      refused.set_value(false);
      return refused.get_future();
    }
    future = queue(command);
    // Woken while the lock is held: once it is released the control thread
    // may run the request, and a slot of its state signal may destroy the
    // stream, this condition variable included, before this thread goes on.
    m_controlWake.notify_one();
  }
  return future;
}

std::future<bool> Stream::queue(Command command) {
  // A promise's future, unlike one of std::async, does not wait in its
  // destructor: callers may drop it.
  auto promise = std::make_shared<std::promise<bool>>();
  std::future<bool> future = promise->get_future();
  m_requests.push_back({command, promise});
  if (!m_control.joinable()) m_control = std::thread(&Stream::controlLoop, this);
  return future;
}

void Stream::controlLoop() {
  // A state slot may destroy the stream while a command runs; the thread then
  // ends on this reference alone (the destruction answered the requests still
  // queued).
  std::shared_ptr<std::atomic<bool> const> const gone = m_gone;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_controlWake.wait(lock, [&] { return !m_requests.empty() || m_controlEnd; });
    if (m_requests.empty()) return;
    Request const next = m_requests.front();
    m_requests.pop_front();
    lock.unlock();
    try {
      next.promise->set_value(execute(next.command));
    } catch (...) {
      next.promise->set_exception(std::current_exception());
    }
    if (gone->load()) return;
    lock.lock();
  }
}

bool Stream::execute(Command command) {
  State const state = currentState();
  bool const active = state == Running || state == Paused;
  switch (command) {
    case Command::Open:
      return state != Closed || openFromClosed();
    case Command::Start:
      if (active) return true;
      if (state == Closed && !openFromClosed()) return false;
      if (!startImpl()) return false;
      startWorker();
      setState(Running);
      return true;
    case Command::Pause:
      if (state == Paused) return true;
      if (state != Running || !pauseImpl()) return false;
      setState(Paused);
      return true;
    case Command::Resume:
      if (state == Running) return true;
      if (state != Paused || !resumeImpl()) return false;
      setState(Running);
      return true;
    case Command::Stop:
      return !active || stopFromRunning();
    case Command::Close:
      if (state == Closed) return true;
      if (active && !stopFromRunning()) return false;
      if (!closeImpl()) return false;
      setState(Closed);
      return true;
  }
  return false;
}

bool Stream::openFromClosed() { return openImpl() && setState(Open); }

bool Stream::stopFromRunning() {
  // Production ends before the stream is told to stop; a stream that refuses
  // to stop goes on producing.
  stopWorker();
  bool stopped = false;
  try {
    stopped = stopImpl();
  } catch (...) {
    startWorker();
    throw;
  }
  if (!stopped) {
    startWorker();
    return false;
  }
  return setState(Open);
}

bool Stream::setState(State state) {
  State previous;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    previous = m_state;
    m_state = state;
  }
  m_workerWake.notify_all();
  if (previous == state) return true;
  // A slot may destroy the stream: after the announcement, only this call's
  // own reference tells whether it is still there.
  std::shared_ptr<std::atomic<bool> const> const gone = m_gone;
  bool const announcing = std::exchange(m_announcing, true);
  signalStateChanged.emitSignal(StateChange{previous, state});
  if (gone->load()) return false;
  m_announcing = announcing;
  return true;
}

void Stream::startWorker() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_worker.joinable()) return;
  m_workerEnd = false;
  m_worker = std::thread(&Stream::workerLoop, this);
  m_workerId = m_worker.get_id();
}

void Stream::stopWorker() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_workerEnd = true;
    worker.swap(m_worker);
  }
  m_workerWake.notify_all();
  if (!worker.joinable()) return;
  // Never the worker itself: a stream is not destroyed on its worker thread,
  // and otherwise only the control thread stops it.
  worker.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_workerId = {};
}

void Stream::workerLoop() {
  std::unique_ptr<GL::Context> context;
  if (workerThreadRequiresOpenGl()) context = GL::ContextManager::get().createContext();
  std::chrono::steady_clock::time_point due{};
  bool callAgain = true;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_workerEnd) {
    bool const producing = callAgain && (m_state == Running || (m_state == Paused && worksWhilePaused()));
    if (!producing) {
      m_workerWake.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < due) {
      m_workerWake.wait_until(lock, due);
      continue;
    }
    lock.unlock();
    WorkResult result;
    try {
      result = doWork();
    } catch (std::exception const& e) {
      VALDORAN_LOG(Log::Error, "Stream", "Production of stream items stopped on an exception: " << e.what());
      result.callAgain = false;
    } catch (...) {
      VALDORAN_LOG(Log::Error, "Stream", "Production of stream items stopped on an exception.");
      result.callAgain = false;
    }
    lock.lock();
    callAgain = result.callAgain;
    due = result.nextDue;
  }
  lock.unlock();
  context.reset();
}

}  // namespace Valdoran
