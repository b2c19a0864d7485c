/*
 * Checks StreamInputLink, which holds an input stream, forgets it when the input signals its
 * destruction, forwards requests to it or returns the caller's fallback, and runs a function on it
 * only while it is there. The first use after the input has gone logs one warning under the link's
 * category, with the caller's own text when it gives one. A link that never had an input stays
 * silent.
 */
#include "host/stream/StreamInputLink.h"

#include "tests/host/stream/StreamTestSupport.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace Valdoran {
namespace {

using Testing::eventually;
using Testing::TestImageStream;

// Default warning given to the links below that name one.
constexpr char const* kGone = "The test input is gone";

TEST(StreamInputLinkConcurrency, WithoutInputItAnswersAsToldAndNeverWarns) {
  StreamInputLink link(nullptr, "Test", kGone);
  Log::Capture log(Log::Warning);
  EXPECT_EQ(link.input(), nullptr);
  // The fallback comes back as given: true for the start, false for the pause.
  EXPECT_TRUE(link.forward(&Stream::startAsync, true));
  EXPECT_FALSE(link.forward(&Stream::pauseAsync, false));
  EXPECT_FALSE(link.supportsPausing());
  EXPECT_FALSE(link.withInput([](ImageStream&) { ADD_FAILURE() << "used without input"; }));
  EXPECT_EQ(log.count(), 0u);
}

/// The first use after the input went says so, with its own warning when it
/// brings one; no later use of the link says it again.
TEST(StreamInputLinkConcurrency, AfterTheInputGoesTheFirstUseWarnsOnceUnderTheCategory) {
  auto input = std::make_unique<TestImageStream>();
  StreamInputLink link(input.get(), "Test", kGone);
  // With the input present its own answer counts, so the start succeeds despite the false
  // fallback.
  ASSERT_TRUE(link.forward(&Stream::startAsync, false));
  EXPECT_EQ(input->currentState(), Stream::Running);
  input.reset();
  EXPECT_EQ(link.input(), nullptr);

  Log::Capture log(Log::Warning);
  EXPECT_FALSE(link.withInput([](ImageStream&) { ADD_FAILURE() << "used after it went"; }, "No frame will come"));
  EXPECT_TRUE(link.forward(&Stream::stopAsync, true));
  EXPECT_FALSE(link.supportsPausing());
  ASSERT_EQ(log.count(), 1u);
  EXPECT_TRUE(log.contains(Log::Warning, "No frame will come", "Test"));
}

TEST(StreamInputLinkConcurrency, TheInputGoesWhileAnotherThreadAsksIt) {
  auto input = std::make_unique<TestImageStream>();
  StreamInputLink link(input.get(), "Test");
  std::atomic<int> answered{0};
  // Asks until the input refuses (while it is being destroyed) or is gone.
  std::thread asker([&] {
    // The loop ends when open is refused during the destruction or when withInput finds the input
    // gone; the false fallback makes a gone input end it as well.
    while (link.forward(&Stream::openAsync, false) && link.withInput([](ImageStream& s) { (void)s.supportsPausing(); }))
      ++answered;
  });
  // More than ten answers show that the asker runs against a live input before it is destroyed.
  ASSERT_TRUE(eventually([&] { return answered.load() > 10; }));
  input.reset();
  asker.join();
  EXPECT_EQ(link.input(), nullptr);
}

TEST(StreamInputLinkConcurrency, ALinkDestroyedFirstNoLongerHearsOfItsInput) {
  TestImageStream input;
  // Listeners the stream has on its own, so only the link's connection is measured.
  std::size_t const listeners = input.signalDestroyed.connectionCount();
  {
    StreamInputLink link(&input, "Test");
    EXPECT_EQ(input.signalDestroyed.connectionCount(), listeners + 1);
  }
  EXPECT_EQ(input.signalDestroyed.connectionCount(), listeners);
}

}  // namespace
}  // namespace Valdoran
