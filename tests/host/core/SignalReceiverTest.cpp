/*
 * Checks that a receiver's connections end with it: after the listener is destroyed, emitting
 * again must not call the lambda that captured it.
 */
#include "host/core/SignalReceiver.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

struct Listener : SignalReceiver {
  explicit Listener(Signal<int>& s) { connectSignal(s, [this](int v) { last = v; }); }
  int last = 0;
};

TEST(SignalReceiver, SlotsStopWhenTheReceiverIsGone) {
  Signal<int> signal;
  auto listener = std::make_unique<Listener>(signal);
  signal.emitSignal(3);
  EXPECT_EQ(listener->last, 3);
  listener.reset();
  signal.emitSignal(4);  // must not touch the destroyed listener
  SUCCEED();
}

}  // namespace
}  // namespace Valdoran
