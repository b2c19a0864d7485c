/*
 * Checks std::optional values in Properties and Parameter. An unset optional reads back unset, and
 * text that is not a number fails to read while leaving the target unchanged. A
 * Parameter<std::optional<double>> signals only when configure actually changes its value.
 */
#include "host/core/Parameter.h"
#include "host/core/Properties.h"

#include <gtest/gtest.h>

#include <optional>

namespace Valdoran {
namespace {

TEST(OptionalPropertyValueTest, UnsetValuesReadBackUnset) {
  Properties p;
  p.setParam("f", std::optional<double>());
  std::optional<double> value = 3.0;
  ASSERT_TRUE(p.param("f", value));
  EXPECT_FALSE(value.has_value());

  p.setParam("f", std::optional<double>(5.25));
  ASSERT_TRUE(p.param("f", value));
  EXPECT_EQ(value, 5.25);

  p.setParam("f", "not a number");
  EXPECT_FALSE(p.param("f", value));
  EXPECT_EQ(value, 5.25);
}

TEST(OptionalPropertyValueTest, OptionalParameterSignalsOnlyRealChanges) {
  Parameter<std::optional<double>> parameter("samplingFrequency", std::nullopt);
  int changes = 0;
  parameter.signalValueChanged.connect([&](std::optional<double> const&) { ++changes; });

  Properties unset;
  // configuration writes the unset value into `unset`, and configuring from it again is no change.
  parameter.configuration(unset);
  parameter.configure(unset);
  EXPECT_FALSE(parameter.value().has_value());
  EXPECT_EQ(changes, 0);

  Properties five;
  five.setParam("samplingFrequency", 5.0);
  parameter.configure(five);
  parameter.configure(five);
  EXPECT_EQ(parameter.value(), 5.0);
  EXPECT_EQ(changes, 1);

  // An empty Properties lacks the key, so the value stays at 5.
  parameter.configure(Properties());
  EXPECT_EQ(parameter.value(), 5.0);
  EXPECT_EQ(changes, 1);

  // `unset` holds the key with no value, which resets the parameter to nullopt and counts as a
  // change.
  parameter.configure(unset);
  EXPECT_FALSE(parameter.value().has_value());
  EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace Valdoran
