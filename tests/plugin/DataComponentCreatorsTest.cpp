/*
 * Checks that initialising the plugin registers its data component identifiers with the host
 * factory in a fixed relative order, and that each identifier creates an object of the expected
 * class in its default state. One plugin instance serves the whole suite: it is created and
 * initialised before the first test and deleted after the last. Two identifiers are aliases whose
 * objects report another class id and reuse that class's default check.
 */
#include "acquisition/BeamformingRois.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/PulseEchoEvent.h"
#include "acquisition/Transducer.h"
#include "plugin/ValdoranSonbrelPlugin.h"

#include "host/core/DataComponentFactory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <typeinfo>

namespace Valdoran::US {
namespace {

class DataComponentCreators : public ::testing::Test {
 protected:
  // Runs once before any test, so the factory is filled before the first lookup; a nonzero init
  // result fails the suite setup.
  static void SetUpTestSuite() {
    plugin = new ValdoranSonbrelPlugin();
    ASSERT_EQ(plugin->init(), 0);
  }
  static void TearDownTestSuite() {
    delete plugin;
    plugin = nullptr;
  }
  static ValdoranSonbrelPlugin* plugin;
};

// Null until suite setup, and set back to null after teardown.
ValdoranSonbrelPlugin* DataComponentCreators::plugin = nullptr;

// True only when the dynamic type is exactly T (typeid rejects subclasses) and check then holds on
// the object cast to T.
template <typename T>
bool isDefault(DataComponentBase const& c, std::function<bool(T const&)> const& check) {
  return typeid(c) == typeid(T) && check(static_cast<T const&>(c));
}

TEST_F(DataComponentCreators, RegistersTheSevenIdentifiersInOrder) {
  std::vector<std::string> const expected{"ChannelDataLayout", "FrameAcquisition", "PulseEchoEvent", "Transducer",
                                          "BeamformingRois", "PulseEchoSequence", "UltrafastBeamformingRois"};
  auto const ids = DataComponentFactory::get().ids();
  auto position = ids.begin();
  for (auto const& id : expected) {
    // Each search starts where the previous id was found, so the ids must appear in this relative
    // order; other ids may sit between them.
    position = std::find(position, ids.end(), id);
    ASSERT_NE(position, ids.end()) << id << " missing or out of order";
  }
}

TEST_F(DataComponentCreators, CreateEachClassInItsInitialState) {
  struct Case {
    char const* id;
    char const* classId;
    std::function<bool(DataComponentBase const&)> initial;
  };
  // A default acquisition has a default transducer, no events, no regions, no frame geometry and
  // default metadata; both FrameAcquisition and PulseEchoSequence are held to it.
  auto defaultAcquisition = [](DataComponentBase const& c) {
    return isDefault<FrameAcquisition>(c, [](FrameAcquisition const& a) {
      return a.transducer() == Transducer() && a.events().empty() && !a.rois() &&
             !a.frameGeometry()->frameGeometry() && *a.ultrasoundMetadata() == UltrasoundMetadata();
    });
  };
  auto noRegions = [](DataComponentBase const& c) {
    return isDefault<BeamformingRois>(c, [](BeamformingRois const& r) { return r.size() == 0; });
  };
  Case const cases[] = {
      {"ChannelDataLayout", "ChannelDataLayout",
       [](DataComponentBase const& c) {
         return isDefault<ChannelDataLayout>(c, [](ChannelDataLayout const& l) {
           // The default layout orders its axes as channels, then fast time, then slow time.
           return l.axisSemantics(0) == ChannelDataLayout::Channels && l.axisSemantics(1) == ChannelDataLayout::FastTime &&
                  l.axisSemantics(2) == ChannelDataLayout::SlowTime;
         });
       }},
      {"FrameAcquisition", "FrameAcquisition", defaultAcquisition},
      {"PulseEchoEvent", "PulseEchoEvent",
       [](DataComponentBase const& c) {
         return isDefault<PulseEchoEvent>(c, [](PulseEchoEvent const& e) {
           // The default event has empty apertures (first 0, last -1) on both transmit and
           // receive, a focused transmit and no element-to-channel mapping.
           return e == PulseEchoEvent() && e.transmit.apertureFirst == 0 && e.transmit.apertureLast == -1 &&
                  e.receive.apertureFirst == 0 && e.receive.apertureLast == -1 &&
                  e.transmit.eventType == EventType::Focused && e.receive.elementToChannelMapping.empty();
         });
       }},
      {"Transducer", "Transducer",
       [](DataComponentBase const& c) {
         return isDefault<Transducer>(c, [](Transducer const& t) {
           // A default transducer has no elements, zero pitch and no radius of curvature.
           return t.numElements() == 0 && t.pitch() == 0.0 && !t.radiusCurvature();
         });
       }},
      {"BeamformingRois", "BeamformingRois", noRegions},
      {"PulseEchoSequence", "FrameAcquisition", defaultAcquisition},
      {"UltrafastBeamformingRois", "BeamformingRois", noRegions},
  };
  for (auto const& c : cases) {
    auto component = DataComponentFactory::get().create(c.id);
    ASSERT_NE(component, nullptr) << c.id;
    // id() reports the class, so for PulseEchoSequence and UltrafastBeamformingRois it differs
    // from the identifier passed to create.
    EXPECT_EQ(component->id(), c.classId) << c.id;
    EXPECT_TRUE(c.initial(*component)) << c.id;
  }
}

}  // namespace
}  // namespace Valdoran::US
