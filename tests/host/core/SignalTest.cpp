/*
 * Tests Signal and SignalReceiver: slot order, blocking, changes made during an emission, how
 * destroying a signal or a receiver cuts connections, and the behaviour across threads. The
 * concurrency tests use Gate from the stream test support to hold a slot in the middle of an
 * emission. They then check that disconnect waits for that slot while connect does not. They also
 * check that a slot never runs after its disconnect has returned, even while other threads emit
 * and connect.
 */
#include "host/core/Signal.h"
#include "host/core/SignalReceiver.h"

#include "tests/host/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Valdoran {
namespace {

using Testing::eventually;
using Testing::Gate;

TEST(Signal, CallsSlotsInConnectionOrderEachWithItsOwnCopy) {
  Signal<std::shared_ptr<int>> signal;
  std::vector<std::string> calls;
  std::vector<long> uses;
  signal.connect([&](std::shared_ptr<int> v) {
    calls.push_back("first");
    uses.push_back(v.use_count());
  });
  signal.connect([&](std::shared_ptr<int> v) {
    calls.push_back("second");
    uses.push_back(v.use_count());
  });
  EXPECT_EQ(signal.connect(Signal<std::shared_ptr<int>>::Slot()), nullptr) << "an empty function makes no connection";
  auto item = std::make_shared<int>(7);
  signal.emitSignal(item);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  // The caller's reference, the emission's argument and the slot's own copy.
  EXPECT_EQ(uses, (std::vector<long>{3, 3}));
  EXPECT_EQ(signal.connectionCount(), 2u) << "dropped handles leave the connections in place";
}

TEST(Signal, BlockingSuppressesEmissionsAndReportsThePreviousSetting) {
  Signal<> signal;
  int calls = 0;
  signal.connect([&] { ++calls; });
  // setBlocked returns the previous setting: false first, then true.
  EXPECT_FALSE(signal.setBlocked(true));
  signal.emitSignal();
  EXPECT_TRUE(signal.setBlocked(false));
  signal.emitSignal();
  // Only the emission made while unblocked reached the slot.
  EXPECT_EQ(calls, 1);
}

TEST(Signal, ChangesDuringAnEmissionTakeEffectFromTheNextAndNestedEmissionsAreDropped) {
  Signal<int> signal;
  std::vector<std::string> calls;
  std::shared_ptr<SignalConnection> second;
  signal.connect([&](int round) {
    calls.push_back("first " + std::to_string(round));
    if (round == 1) {
      // Connected during emission 1, this slot first runs in emission 2.
      signal.connect([&](int r) { calls.push_back("late " + std::to_string(r)); });
      // Cut during emission 1 before its turn came, so the second slot never runs, not even in
      // that emission.
      EXPECT_TRUE(second->disconnect());
      signal.emitSignal(99);  // from inside a slot of the same signal: dropped
    }
  });
  second = signal.connect([&](int round) { calls.push_back("second " + std::to_string(round)); });
  signal.emitSignal(1);
  signal.emitSignal(2);
  // 99 never appears because the nested emission was dropped.
  EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "first 2", "late 2"}));
  EXPECT_FALSE(second->disconnect()) << "a second disconnect finds nothing connected";
  // Disconnecting a null handle reports nothing cut.
  EXPECT_FALSE(signal.disconnect(nullptr));
}

TEST(Signal, DestroyingTheSignalCutsItsConnectionsAndTheirReceivers) {
  struct Listener : SignalReceiver {
    using SignalReceiver::connectSignal;
  } listener;
  std::shared_ptr<SignalConnection> connection;
  {
    Signal<> signal;
    connection = listener.connectSignal(signal, [] {});
    EXPECT_EQ(listener.connectionCount(), 1u);
  }
  // The handle outlives the signal and reports itself as cut.
  EXPECT_FALSE(connection->isConnected());
  EXPECT_EQ(listener.connectionCount(), 0u);
  EXPECT_FALSE(connection->disconnect());
}

TEST(Signal, AReceiverCutsWhatItRecordedWhenAskedOrDestroyed) {
  Signal<int> signal;
  int last = 0;
  struct Listener : SignalReceiver {
    using SignalReceiver::connectSignal;
  };
  auto listener = std::make_unique<Listener>();
  auto first = listener->connectSignal(signal, [&](int v) { last = v; });
  // Giving connect a receiver pointer records the connection with that receiver. Emitting 3 sets
  // last to 3, then adds 3, giving 6.
  signal.connect(listener.get(), [&](int v) { last += v; });
  signal.emitSignal(3);
  EXPECT_EQ(last, 6);
  EXPECT_TRUE(first->disconnect());
  EXPECT_EQ(listener->connectionCount(), 1u) << "a cut connection leaves its receiver";
  listener.reset();
  // Destroying the receiver cut its remaining connection, so the signal has none left.
  EXPECT_EQ(signal.connectionCount(), 0u);
  signal.emitSignal(4);
  EXPECT_EQ(last, 6);
}

TEST(SignalConcurrency, DisconnectWaitsForAnEmissionInProgressOnAnotherThread) {
  Signal<> signal;
  Gate gate;
  std::atomic<bool> slotRunning{false};
  std::atomic<bool> ranAfterDisconnect{false};
  std::atomic<bool> disconnected{false};
  auto connection = signal.connect([&] {
    slotRunning = true;
    gate.pass();
    if (disconnected) ranAfterDisconnect = true;
    slotRunning = false;
  });
  std::thread emitter([&] { signal.emitSignal(); });
  // Returns once the emitter's slot is held at the gate.
  ASSERT_TRUE(gate.waitForWaiting(1));
  std::atomic<pid_t> cutterId{0};
  std::thread cutter([&] {
    cutterId = Testing::currentThreadId();
    // Must block here until the slot held at the gate has returned.
    connection->disconnect();
    disconnected = true;
    EXPECT_FALSE(slotRunning.load()) << "disconnect returned while the slot was still running";
  });
  // The slot goes on only once the cutter waits in disconnect (or, wrongly,
  // has returned from it).
  EXPECT_TRUE(eventually([&] { return disconnected || (cutterId != 0 && Testing::isAsleep(cutterId)); }));
  // disconnect has not returned while the slot still waits at the gate.
  EXPECT_FALSE(disconnected.load());
  gate.open();
  emitter.join();
  cutter.join();
  EXPECT_TRUE(disconnected.load());
  // The slot saw disconnected still false after the gate opened.
  EXPECT_FALSE(ranAfterDisconnect.load());
}

TEST(SignalConcurrency, ConnectDoesNotWaitForAnEmissionInProgress) {
  Signal<> signal;
  Gate gate;
  std::atomic<int> lateCalls{0};
  signal.connect([&] { gate.pass(); });
  std::thread emitter([&] { signal.emitSignal(); });
  ASSERT_TRUE(gate.waitForWaiting(1));
  // The emitting thread holds the emission; connecting must not wait for it.
  auto late = signal.connect([&] { ++lateCalls; });
  ASSERT_NE(late, nullptr);
  gate.open();
  emitter.join();
  EXPECT_EQ(lateCalls.load(), 0) << "a connection made during an emission takes part from the next";
  // Reopens the gate before the next emission, in which the first slot passes it again.
  gate.open();
  signal.emitSignal();
  EXPECT_EQ(lateCalls.load(), 1);
}

TEST(SignalConcurrency, SlotsNeverRunAfterTheirDisconnectReturnedWhileOthersEmitAndConnect) {
  Signal<int> signal;
  std::atomic<bool> done{false};
  std::atomic<int> violations{0};
  std::atomic<long> calls{0};
  auto emit = [&] {
    for (int i = 0; i < 2000; ++i) signal.emitSignal(i);
  };
  std::thread churn([&] {
    for (int round = 0; !done; ++round) {
      // Each round has its own flag, set only after disconnect returns, so any call that sees it
      // set ran after disconnect.
      auto cut = std::make_shared<std::atomic<bool>>(false);
      auto connection = signal.connect([&, cut](int) {
        if (cut->load()) ++violations;
        ++calls;
      });
      std::this_thread::yield();
      connection->disconnect();
      cut->store(true);
    }
  });
  // A slot that stays connected. The two emitters run 2000 emissions each, so it alone is called
  // at least 4000 times.
  signal.connect([&](int) { ++calls; });
  std::thread a(emit), b(emit);
  a.join();
  b.join();
  done = true;
  churn.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GE(calls.load(), 4000);
}

TEST(SignalConcurrency, AReceiverDestroyedWhileAnotherThreadEmitsIsNeverCalledAfterwards) {
  Signal<int> signal;
  struct Listener : SignalReceiver {
    explicit Listener(Signal<int>& s) {
      connectSignal(s, [this](int v) { sum += v; });
    }
    // Disconnects in the derived destructor while sum still exists, so an emission on the other
    // thread cannot add to a destroyed member.
    ~Listener() override { disconnectAll(); }
    std::atomic<long> sum{0};
  };
  std::atomic<bool> done{false};
  std::thread emitter([&] {
    while (!done) signal.emitSignal(1);
  });
  for (int i = 0; i < 200; ++i) {
    auto listener = std::make_unique<Listener>(signal);
    // Waits for at least one call, so each listener is destroyed while emissions are reaching it.
    ASSERT_TRUE(eventually([&] { return listener->sum.load() > 0; }));
  }
  done = true;
  emitter.join();
  // All 200 listeners are gone, and none left a connection behind.
  EXPECT_EQ(signal.connectionCount(), 0u);
}

}  // namespace
}  // namespace Valdoran
