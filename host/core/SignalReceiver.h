#pragma once

#include "Signal.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Valdoran {

/// Base of objects that listen to signals. The connections it records (made
/// through `connectSignal`, or through a signal's `connect` with this
/// receiver) are cut when it is destroyed, so a slot never runs on a
/// destroyed receiver even when the signal outlives it. Derived classes whose
/// slots use their own members cut them first (`disconnectAll`) in their
/// destructors.
class SignalReceiver {
 public:
  SignalReceiver() = default;
  // A copy listens to nothing.
  SignalReceiver(SignalReceiver const&) : SignalReceiver() {}
  SignalReceiver& operator=(SignalReceiver const&) { return *this; }
  virtual ~SignalReceiver() { disconnectAll(); }

  /// Cuts every recorded connection.
  void disconnectAll() {
    std::vector<std::weak_ptr<SignalConnection>> connections;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      connections.swap(m_connections);
    }
    for (auto const& weak : connections)
      if (auto connection = weak.lock()) connection->disconnect();
  }

  std::size_t connectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
  }

  /// Called by signals (under their own lock) as connections are made and cut.
  void addConnection(std::shared_ptr<SignalConnection> const& connection) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.push_back(connection);
  }
  void removeConnection(SignalConnection const* connection) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                       [&](auto const& weak) {
                                         auto held = weak.lock();
                                         return !held || held.get() == connection;
                                       }),
                        m_connections.end());
  }

 protected:
  template <typename... Args, typename F>
  std::shared_ptr<SignalConnection> connectSignal(Signal<Args...>& signal, F&& slot) {
    return signal.connect(this, typename Signal<Args...>::Slot(std::forward<F>(slot)));
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::vector<std::weak_ptr<SignalConnection>> m_connections;
};

}  // namespace Valdoran
