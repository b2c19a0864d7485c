#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Valdoran {

class SignalReceiver;

namespace detail {
class SignalCore;
}

/// One slot connected to one signal. The signal keeps the connection until
/// it is cut or the signal goes, whether or not anybody holds this handle.
class SignalConnection {
 public:
  virtual ~SignalConnection() = default;
  SignalConnection(SignalConnection const&) = delete;
  SignalConnection& operator=(SignalConnection const&) = delete;

  /// Cuts the connection. Once it returns the slot never runs again: an
  /// emission in progress on another thread is waited for (on the emitting
  /// thread itself, from inside a slot, the rest of that emission skips it).
  /// Returns whether the connection was still connected.
  bool disconnect();
  bool isConnected() const { return m_connected.load(); }

 protected:
  SignalConnection() = default;

 private:
  friend class detail::SignalCore;
  std::weak_ptr<detail::SignalCore> m_core;
  std::atomic<bool> m_connected{true};
  // The receiver that recorded the connection; guarded by the core's mutex.
  SignalReceiver const* m_receiver = nullptr;
};

namespace detail {

/// The part of a signal that its connections can outlive: the connection
/// list and the state of the emission in progress, under one mutex.
///
/// Emission rules:
/// - emissions are serialised: one waits for another in progress on another
///   thread to end;
/// - an emission started from inside one of the signal's own slots (on the
///   emitting thread) is dropped;
/// - nothing is emitted while the signal is blocked;
/// - slots are called in connection order on the emitting thread, without the
///   mutex held, each with its own copy of the arguments;
/// - a connection made during an emission takes part from the next one; one
///   cut during it is skipped by the rest of it.
/// `connect` never waits for an emission; `disconnect` waits for one in
/// progress on another thread, so that afterwards the slot never runs.
class SignalCore : public std::enable_shared_from_this<SignalCore> {
 public:
  using Snapshot = std::vector<std::shared_ptr<SignalConnection>>;

  void add(std::shared_ptr<SignalConnection> const& connection, SignalReceiver const* receiver);
  bool disconnect(SignalConnection* connection);
  void disconnectAll();
  bool setBlocked(bool blocked);
  bool isBlocked() const;
  std::size_t connectionCount() const;

  /// Starts an emission: false when it is dropped (nested, blocked or no
  /// connection); otherwise `snapshot` receives the connections to call and
  /// `endEmission` must follow.
  bool beginEmission(Snapshot& snapshot);
  void endEmission();

 private:
  bool cut(SignalConnection& connection);
  void waitForOtherEmission(std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_mutex;
  std::condition_variable m_idle;
  Snapshot m_connections;
  bool m_blocked = false;
  bool m_emitting = false;
  std::thread::id m_emitter;
  std::uint64_t m_emissions = 0;
};

}  // namespace detail

/// A thread-safe signal: slots may be connected and disconnected on any
/// thread while another thread emits (see `detail::SignalCore` for the
/// emission rules).
template <typename... Args>
class Signal {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  // Copying an object does not copy who listens to it.
  Signal(Signal const&) {}
  Signal& operator=(Signal const&) { return *this; }
  /// Cuts every connection (waiting for an emission in progress elsewhere).
  ~Signal() { m_core->disconnectAll(); }

  /// Connects `slot`; null for an empty function. A receiver, when given,
  /// records the connection and cuts it when it goes.
  std::shared_ptr<SignalConnection> connect(Slot slot) { return connect(nullptr, std::move(slot)); }
  std::shared_ptr<SignalConnection> connect(SignalReceiver const* receiver, Slot slot) {
    if (!slot) return nullptr;
    auto connection = std::make_shared<Connection>(std::move(slot));
    m_core->add(connection, receiver);
    return connection;
  }

  /// Cuts a connection of this signal; see `SignalConnection::disconnect`.
  bool disconnect(SignalConnection* connection) { return connection && connection->disconnect(); }
  void disconnectAll() { m_core->disconnectAll(); }

  /// While blocked, emissions do nothing. Returns the previous setting.
  bool setBlocked(bool blocked) { return m_core->setBlocked(blocked); }
  bool isBlocked() const { return m_core->isBlocked(); }
  std::size_t connectionCount() const { return m_core->connectionCount(); }

  void emitSignal(Args... args) const {
    std::shared_ptr<detail::SignalCore> const core = m_core;
    detail::SignalCore::Snapshot snapshot;
    if (!core->beginEmission(snapshot)) return;
    struct End {
      detail::SignalCore& core;
      ~End() { core.endEmission(); }
    } const end{*core};
    for (auto const& connection : snapshot)
      if (connection->isConnected()) static_cast<Connection&>(*connection).slot(args...);
  }

 private:
  struct Connection : SignalConnection {
    explicit Connection(Slot s) : slot(std::move(s)) {}
    Slot slot;
  };

  std::shared_ptr<detail::SignalCore> m_core = std::make_shared<detail::SignalCore>();
};

/// The name under which the host's classes declare their signals. Both
/// variants are thread-safe: signals declared without thread safety (change
/// signals of parameters and algorithms) still fire on worker threads while
/// the GUI thread connects and disconnects.
template <bool ThreadSafe, typename... Args>
using SignalImpl = Signal<Args...>;

}  // namespace Valdoran
