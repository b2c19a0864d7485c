/*
 * Checks two naming helpers for generated shader code. assignName gives each key a name built from
 * a prefix, a base and a counter kept per type. argumentName swaps a leading prefix.
 */
#include "host/imagemath/ShaderNaming.h"

#include <gtest/gtest.h>

namespace Valdoran::ImageMath::internal {
namespace {

TEST(ShaderNamingTest, AssignNameCountsPerTypeAndReusesKnownKeys) {
  NamingTable names;
  CounterTable counters;
  int a = 0;
  int b = 0;
  std::string first, second, again, other;
  // The int counter gives 0 and then 1. Asking again for a's key returns false with the name
  // already given, and the new prefix q_ is ignored.
  EXPECT_TRUE(assignName(names, counters, {&a, std::nullopt}, typeid(int), "p_", "value", first));
  EXPECT_TRUE(assignName(names, counters, {&b, std::nullopt}, typeid(int), "p_", "value", second));
  EXPECT_FALSE(assignName(names, counters, {&a, std::nullopt}, typeid(int), "q_", "value", again));
  // The same address with a type attached is a different key, and float has its own counter, so
  // the name ends in 0.
  EXPECT_TRUE(assignName(names, counters, {&a, std::type_index(typeid(float))}, typeid(float), "", "other", other));
  EXPECT_EQ(first, "p_value0");
  EXPECT_EQ(second, "p_value1");
  EXPECT_EQ(again, "p_value0");
  EXPECT_EQ(other, "other0");
  EXPECT_EQ(counters[typeid(int)], 2);
}

TEST(ShaderNamingTest, ArgumentNameReplacesOnlyALeadingPrefix) {
  // An empty old prefix is simply prepended. Only a leading match is replaced, as "ascalara0"
  // keeps its inner a, and a name without the old prefix comes back unchanged.
  EXPECT_EQ(argumentName("scalarf0", "", "e_"), "e_scalarf0");
  EXPECT_EQ(argumentName("p_scalarf0", "p_", "q_"), "q_scalarf0");
  EXPECT_EQ(argumentName("ascalara0", "a", "b"), "bscalara0");
  EXPECT_EQ(argumentName("sscalars0", "s", ""), "scalars0");
  EXPECT_EQ(argumentName("scalarf0", "x_", "q_"), "scalarf0");
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
