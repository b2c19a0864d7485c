#include "Signal.h"

#include "SignalReceiver.h"

#include <algorithm>

namespace Valdoran {

bool SignalConnection::disconnect() {
  if (auto core = m_core.lock()) return core->disconnect(this);
  return m_connected.exchange(false);
}

namespace detail {

void SignalCore::add(std::shared_ptr<SignalConnection> const& connection, SignalReceiver const* receiver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  connection->m_core = weak_from_this();
  connection->m_receiver = receiver;
  // An emission in progress calls its own snapshot: the new connection takes
  // part from the next emission on.
  m_connections.push_back(connection);
  if (receiver) receiver->addConnection(connection);
}

bool SignalCore::cut(SignalConnection& connection) {
  bool const wasConnected = connection.m_connected.exchange(false);
  if (SignalReceiver const* receiver = std::exchange(connection.m_receiver, nullptr))
    receiver->removeConnection(&connection);
  return wasConnected;
}

void SignalCore::waitForOtherEmission(std::unique_lock<std::mutex>& lock) {
  // The emitting thread itself (a slot cutting a connection) must not wait
  // for its own emission; the flag already makes the rest of it skip the slot.
  if (!m_emitting || m_emitter == std::this_thread::get_id()) return;
  std::uint64_t const running = m_emissions;
  m_idle.wait(lock, [&] { return !m_emitting || m_emissions != running; });
}

bool SignalCore::disconnect(SignalConnection* connection) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_connections.begin(), m_connections.end(),
                         [&](auto const& c) { return c.get() == connection; });
  if (it == m_connections.end()) return connection->m_connected.exchange(false);
  // Keep the connection alive until the lock is released: its slot may own
  // objects whose destructors must not run under the signal's mutex.
  std::shared_ptr<SignalConnection> const keep = *it;
  m_connections.erase(it);
  bool const wasConnected = cut(*connection);
  waitForOtherEmission(lock);
  lock.unlock();
  return wasConnected;
}

void SignalCore::disconnectAll() {
  Snapshot cutOff;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    cutOff.swap(m_connections);
    for (auto const& c : cutOff) cut(*c);
    waitForOtherEmission(lock);
  }
}

bool SignalCore::setBlocked(bool blocked) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::exchange(m_blocked, blocked);
}

bool SignalCore::isBlocked() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_blocked;
}

std::size_t SignalCore::connectionCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connections.size();
}

bool SignalCore::beginEmission(Snapshot& snapshot) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_emitting && m_emitter == std::this_thread::get_id()) return false;
  m_idle.wait(lock, [&] { return !m_emitting; });
  if (m_blocked || m_connections.empty()) return false;
  m_emitting = true;
  m_emitter = std::this_thread::get_id();
  ++m_emissions;
  snapshot = m_connections;
  return true;
}

void SignalCore::endEmission() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_emitting = false;
    m_emitter = std::thread::id();
  }
  m_idle.notify_all();
}

}  // namespace detail
}  // namespace Valdoran
