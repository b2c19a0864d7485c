/*
 * Checks Parameter together with its Configurable owner. setValue and assignment report and signal
 * only real changes, and the owner's signalParametersChanged rises with each one. configuration
 * writes value, default, type and attributes that survive an XML round trip, and absent or
 * unreadable keys leave values alone. Deprecated names are read with a warning, and a parameter
 * may be deleted after its owner.
 */
#include "host/core/Log.h"
#include "host/core/Parameter.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

enum class Mode : int { First = 0, Second = 1, Third = 2 };

struct Owner : Configurable {
  // Passing `this` registers each parameter with the owner, which lets configure and
  // signalParametersChanged reach it.
  Parameter<double> gain{"gain", 1.5, this};
  Parameter<bool> enabled{"enabled", true, this};
  Parameter<Eigen::Vector2i> size{"size", Eigen::Vector2i(64, 128), this};
  Parameter<Mode> mode{"mode", Mode::Second, this};

  Owner() {
    mode.setType(Properties::ChoiceType);
    mode.setAttribute("values", "First;Second;Third");
    gain.setAttribute("min", "0");
    gain.addDeprecatedName("oldGain");
  }
};

TEST(Parameter, ChangeSignalFiresOncePerRealChange) {
  Owner o;
  int calls = 0;
  double last = 0;
  o.gain.signalValueChanged.connect([&](double v) {
    ++calls;
    last = v;
  });
  // setValue returns whether the value changed; 1.5 equals the default, so it returns false and no
  // signal fires.
  EXPECT_FALSE(o.gain.setValue(1.5));
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(o.gain.setValue(2.0));
  EXPECT_FALSE(o.gain.setValue(2.0));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, 2.0);

  Properties p;
  p.setParam("gain", 2.0);
  o.configure(&p);
  EXPECT_EQ(calls, 1) << "configuring the same value is no change";
  p.setParam("gain", 3.0);
  o.configure(&p);
  EXPECT_EQ(calls, 2);
  // configureDefaults moves gain from 3.0 back to 1.5, which is a real change.
  o.configureDefaults();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(o.gain.value(), 1.5);
}

TEST(Parameter, OwnerHearsOfEveryRealChangeOfAnyOfItsParameters) {
  Owner o;
  int calls = 0;
  o.signalParametersChanged.connect([&] { ++calls; });
  o.gain = 1.5;
  EXPECT_EQ(calls, 0) << "the same value is no change";
  o.gain = 2.0;
  o.enabled = false;
  EXPECT_EQ(calls, 2);

  Properties p;
  p.setParam("gain", 2.0);
  // gain equals the current 2.0 and mode 2 is Third, so the count rises by one.
  p.setParam("mode", 2);
  o.configure(&p);
  EXPECT_EQ(calls, 3) << "only the mode changed";

  // Built without an owner pointer, so its changes reach no owner signal.
  Parameter<int> loose{"loose", 0};
  loose = 5;  // a parameter without owner tells nobody
  EXPECT_EQ(calls, 3);
}

TEST(Parameter, ConfigurationStoresValueDefaultTypeAndAttributes) {
  Owner o;
  o.mode = Mode::Third;
  o.size = Eigen::Vector2i(10, 20);
  Properties p;
  o.configuration(&p);
  // Mode is stored as its integer text and the Eigen vector as space-separated components.
  EXPECT_EQ(p.paramText("mode"), std::optional<std::string>("2"));
  EXPECT_EQ(p.paramDefaultText("mode"), std::optional<std::string>("1"));
  EXPECT_EQ(p.paramType("mode"), Properties::ChoiceType);
  EXPECT_EQ(p.paramAttribute("mode", "values"), std::optional<std::string>("First;Second;Third"));
  EXPECT_EQ(p.paramText("size"), std::optional<std::string>("10 20"));
  EXPECT_EQ(p.paramAttribute("gain", "min"), std::optional<std::string>("0"));

  Owner other;
  // An owner configured from the XML round trip gets the same values back.
  auto restored = Properties::fromXml(p.toXml());
  other.configure(restored.get());
  EXPECT_EQ(other.mode.value(), Mode::Third);
  EXPECT_EQ(other.size.value(), Eigen::Vector2i(10, 20));
}

TEST(Parameter, AbsentOrUnreadableKeysLeaveTheValue) {
  Owner o;
  Properties p;
  // "maybe" is no bool, so enabled keeps true, and configure(nullptr) changes nothing.
  p.setParam("enabled", std::string("maybe"));
  o.configure(&p);
  o.configure(nullptr);
  EXPECT_TRUE(o.enabled.value());
  EXPECT_EQ(o.gain.value(), 1.5);
}

TEST(Parameter, DeprecatedNameIsReadWithAWarning) {
  // A Capture with the default threshold records the deprecation warning.
  Log::Capture log;
  Owner o;
  Properties p;
  p.setParam("oldGain", 4.0);
  o.configure(&p);
  EXPECT_EQ(o.gain.value(), 4.0);
  EXPECT_TRUE(log.contains(Log::Warning, "Using deprecated parameter name 'oldGain'. Please use: 'gain' instead.",
                           "Core.Parameter"));
}

TEST(Parameter, OutlivingItsOwnerIsSafe) {
  auto owner = std::make_unique<Owner>();
  auto* extra = new Parameter<int>("extra", 1, owner.get());
  owner.reset();
  // The parameter is deleted after its owner has already been destroyed.
  delete extra;  // must not touch the destroyed owner
  SUCCEED();
}

}  // namespace
}  // namespace Valdoran
