/*
 * Checks that VALDORAN_LOG evaluates its message expression only when the level is accepted, and
 * that Log::Capture records entries while it changes the threshold, restoring it when destroyed.
 */
#include "host/core/Log.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

TEST(Log, MessageIsOnlyBuiltWhenAccepted) {
  Log::Capture log(Log::Warning);
  int built = 0;
  auto expensive = [&] {
    ++built;
    return "text";
  };
  // Debug is below the Warning threshold set by Capture, so expensive() is never called.
  VALDORAN_LOG(Log::Debug, "Test", expensive());
  EXPECT_EQ(built, 0);
  EXPECT_EQ(log.count(), 0u);
  // The message argument is a stream expression, joined with << into "text 42".
  VALDORAN_LOG(Log::Error, "Test", expensive() << " " << 42);
  EXPECT_EQ(built, 1);
  ASSERT_EQ(log.count(), 1u);
  auto e = log.entries().front();
  EXPECT_EQ(e.level, Log::Error);
  EXPECT_EQ(e.category, "Test");
  EXPECT_EQ(e.message, "text 42");
}

TEST(Log, CaptureRestoresTheThreshold) {
  int before = Log::threshold();
  {
    Log::Capture log(Log::Trace);
    EXPECT_TRUE(Log::isAccepted(Log::Trace, "Any"));
  }
  EXPECT_EQ(Log::threshold(), before);
}

}  // namespace
}  // namespace Valdoran
