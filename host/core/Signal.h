#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace Valdoran {

/// A minimal signal: slots are called in connection order on the emitting
/// thread. Emitting copies the slot list first so that a slot may connect or
/// disconnect without deadlocking.
template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  // Copying an object does not copy who listens to it.
  Signal(Signal const&) {}
  Signal& operator=(Signal const&) { return *this; }

  int connect(Slot slot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    int id = m_next++;
    m_slots.emplace(id, std::move(slot));
    return id;
  }

  void disconnect(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.erase(id);
  }

  void disconnectAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.clear();
  }

  std::size_t connectionCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_slots.size();
  }

  void emitSignal(Args... args) const {
    std::vector<Slot> callbacks;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      callbacks.reserve(m_slots.size());
      for (auto const& entry : m_slots) callbacks.push_back(entry.second);
    }
    for (auto const& slot : callbacks) slot(args...);
  }

 private:
  mutable std::mutex m_mutex;
  std::map<int, Slot> m_slots;
  int m_next = 1;
};

/// The name under which the host's classes declare their signals.
template <typename... Args>
using SignalImpl = Signal<Args...>;

}  // namespace Valdoran
