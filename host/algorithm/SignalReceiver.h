#pragma once

#include "host/core/Signal.h"

#include <functional>
#include <memory>

namespace Valdoran {

/// Base of objects that listen to signals. Connections made through
/// `connectSignal` end when the receiver is destroyed, even when the signal
/// outlives it, so a slot never runs on a destroyed receiver.
class SignalReceiver {
 public:
  SignalReceiver() = default;
  SignalReceiver(SignalReceiver const&) : SignalReceiver() {}
  SignalReceiver& operator=(SignalReceiver const&) { return *this; }
  virtual ~SignalReceiver() = default;

 protected:
  template <typename... Args, typename F>
  int connectSignal(Signal<Args...>& signal, F&& slot) {
    std::weak_ptr<int> alive = m_alive;
    return signal.connect([alive, slot = std::forward<F>(slot)](Args... args) {
      if (alive.lock()) slot(args...);
    });
  }

 private:
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace Valdoran
