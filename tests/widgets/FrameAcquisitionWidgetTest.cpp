/*
 * Tests the frame acquisition editor by driving its child controls, which it finds by object name.
 * The fixture builds one editor per test and records every frameAcquisitionChanged emission. Each
 * test then compares three things: the emitted record, the editor's current record, and the stored
 * form read back through storedValue. The tests cover the form's layout, conversion from the
 * editor's units to the model's, refusal of zero, scan type switching, and setters that regenerate
 * without emitting. They also cover how the sampling frequency options reshape both the control
 * and the record.
 */
#include "widgets/FrameAcquisitionWidget.h"

#include "WidgetTestSupport.h"

#include "acquisition/EventType.h"
#include "host/core/Log.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <cmath>

namespace Valdoran::US {
namespace {

using Valdoran::Test::childNamed;
using Valdoran::Test::defaultParameters;
using Valdoran::Test::linear64;
using Valdoran::Test::Emissions;
using Valdoran::Test::expectSpinBox;
using Valdoran::Test::ExpectedSpinBox;
using Options = FrameAcquisitionWidget::ReceiveSamplingFrequencyOptions;

/// A value of the record the acquisition was generated from, read back from
/// its stored form.
double storedValue(FrameAcquisition const& acquisition, char const* key) {
  // The stored form is written afresh on each call, so the read always reflects the acquisition as
  // it is now.
  Properties stored;
  acquisition.configuration(&stored);
  // Starting from NaN means a missing key fails the EXPECT_TRUE and also fails any
  // EXPECT_DOUBLE_EQ made on the result.
  double value = std::nan("");
  EXPECT_TRUE(stored.param(key, value)) << key << " is not in the stored form";
  return value;
}

// Every test gets a new editor and an empty emission record, so emission counts in one test never
// include another's.
class FrameAcquisitionWidgetTest : public Valdoran::Test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    editor = std::make_unique<FrameAcquisitionWidget>();
    // The connection is made after construction, so anything emitted while the editor builds
    // itself is not counted.
    QObject::connect(editor.get(), &FrameAcquisitionWidget::frameAcquisitionChanged,
                     [this](FrameAcquisition const& a) { emitted(a); });
  }

  // These lookups return null when no child of that type has the name, so a renamed control shows
  // up as a null dereference or a failed assertion.
  QDoubleSpinBox* decimal(char const* name) { return childNamed<QDoubleSpinBox>(*editor, name); }
  QSpinBox* integer(char const* name) { return childNamed<QSpinBox>(*editor, name); }
  QPushButton* button(char const* name) { return childNamed<QPushButton>(*editor, name); }
  // Page 0 is focused, 1 is plane and 2 is diverging, matching the order checked in the form test.
  int page() { return childNamed<QStackedWidget>(*editor, "specificParametersStackedWidget")->currentIndex(); }

  std::unique_ptr<FrameAcquisitionWidget> editor;
  Emissions<FrameAcquisition> emitted;
};

TEST_F(FrameAcquisitionWidgetTest, FormHoldsTheControlsWithTheirNamesTextsAndRanges) {
  EXPECT_EQ(editor->objectName(), "FrameAcquisitionWidget");
  char const* const degree = "\u00b0";
  for (ExpectedSpinBox const& expected : {
           // The last field is the value shown at start. For end depth, pulse frequency, sampling
           // frequency and focal depth it matches the defaults read back in the zero-refusal test:
           // 20 mm, 2 MHz, 10 MHz and 40 mm.
           ExpectedSpinBox{"endDepthDoubleSpinBox", 0.0, 160.0, 5.0, 2, "mm", 20.0},
           ExpectedSpinBox{"pulseFrequencyDoubleSpinBox", 0.0, 99.99, 1.0, 2, "MHz", 2.0},
           ExpectedSpinBox{"pulseLengthDoubleSpinBox", 0.5, 10.0, 0.5, 2, "", 2.0},
           ExpectedSpinBox{"speedOfSoundDoubleSpinBox", 500.0, 2500.0, 10.0, 2, "m/s", 1540.0},
           ExpectedSpinBox{"transmitApertureSpinBox", 1, 128, 1, 0, "", 64},
           ExpectedSpinBox{"receiveApertureSpinBox", 1, 128, 1, 0, "", 64},
           ExpectedSpinBox{"receiveSamplingFrequencyDoubleSpinBox", 0.0, 99.99, 1.0, 2, "MHz", 10.0},
           ExpectedSpinBox{"focalDepthDoubleSpinBox", 0.0, 99.99, 1.0, 2, "mm", 40.0},
           ExpectedSpinBox{"steeringAngleDoubleSpinBox", -70.0, 70.0, 1.0, 2, degree, 0.0},
           ExpectedSpinBox{"numberBeamsSpinBox", 1, 512, 1, 0, "", 16},
           ExpectedSpinBox{"planeAngleRangeDoubleSpinBox", 0.0, 99.99, 1.0, 2, degree, 30.0},
           ExpectedSpinBox{"numberPlaneAperturesSpinBox", 1, 128, 1, 0, "", 4},
           ExpectedSpinBox{"numberPlanesSpinBox", 1, 512, 1, 0, "", 16},
           ExpectedSpinBox{"virtualSourceDistanceDoubleSpinBox", 0.0, 99.99, 1.0, 2, "mm", 10.0},
           ExpectedSpinBox{"steeringAngleRangeDoubleSpinBox", -70.0, 70.0, 1.0, 2, degree, 30.0},
           ExpectedSpinBox{"numberDivergingAperturesSpinBox", 1, 128, 1, 0, "", 4},
           ExpectedSpinBox{"numberDivergingSpinBox", 1, 512, 1, 0, "", 16},
       })
    expectSpinBox(*editor, expected);

  std::pair<char const*, char const*> const labels[] = {
      {"endDepthLabel", "End depth"},
      {"pulseFrequencyLabel", "Pulse frequency"},
      {"pulseLengthLabel", "Pulse length [cycles]"},
      {"speedOfSoundLabel", "Speed of sound"},
      {"transmitApertureLabel", "Transmit aperture"},
      {"receiveApertureLabel", "Receive aperture"},
      {"receiveSamplingFrequencyLabel", "Receive sampling frequency"},
      {"focalDepthLabel", "Focal depth"},
      {"steeringAngleLabel", "Steering angle"},
      {"numberBeamsLabel", "Number beams"},
      {"planeAngleRangeLabel", "Plane angle range"},
      {"numberPlaneAperturesLabel", "Number apertures"},
      {"numberPlanesLabel", "Number emissions per aperture"},
      {"virtualSourceDistanceLabel", "Virtual source distance"},
      {"steeringAngleRangeLabel", "Steering angle range"},
      {"numberDivergingAperturesLabel", "Number apertures"},
      {"numberDivergingLabel", "Number emission per aperture"},
  };
  for (auto [name, text] : labels) {
    auto* label = childNamed<QLabel>(*editor, name);
    // ASSERT stops at the first missing label, before its text is read through a null pointer.
    ASSERT_TRUE(label) << name;
    EXPECT_EQ(label->text(), text);
  }

  // The group is reached through the focused button, and all three buttons must report that same
  // group. Exclusivity keeps exactly one scan type checked.
  auto* group = button("focusedButton")->group();
  ASSERT_TRUE(group);
  EXPECT_EQ(group->objectName(), "scanTypeButtonGroup");
  EXPECT_TRUE(group->exclusive());
  for (auto [name, text] : {std::pair{"focusedButton", "Focused"}, {"planeWaveButton", "Plane"},
                            {"divergingWaveButton", "Diverging"}}) {
    EXPECT_EQ(button(name)->text(), text);
    EXPECT_TRUE(button(name)->isCheckable());
    EXPECT_EQ(button(name)->group(), group);
  }
  for (auto [name, title] : {std::pair{"scanTypeButtonsGroupBox", "Scan Type"}, {"focusedGroupBox", "Focused"},
                             {"planeGroupBox", "Plane Wave"}, {"divergingGroupBox", "Diverging Wave"}})
    EXPECT_EQ(childNamed<QGroupBox>(*editor, name)->title(), title);

  auto* pages = childNamed<QStackedWidget>(*editor, "specificParametersStackedWidget");
  // The page order must follow the scan type order, because page() compares indices against 0, 1
  // and 2.
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->widget(0)->objectName(), "focused");
  EXPECT_EQ(pages->widget(1)->objectName(), "plane");
  EXPECT_EQ(pages->widget(2)->objectName(), "diverging");
}

TEST_F(FrameAcquisitionWidgetTest, StartsFocusedAndGeneratesOnceATransducerIsGiven) {
  EXPECT_TRUE(button("focusedButton")->isChecked());
  EXPECT_EQ(page(), 0);
  // Before a transducer is given, the editor holds a record with no events.
  EXPECT_TRUE(editor->frameAcquisition().events().empty()) << "nothing to generate without a transducer";

  // Only warnings and above are captured, so a count of zero means neither setTransducer nor
  // construction logged a refusal.
  Log::Capture log(Log::Warning);
  editor->setTransducer(linear64());
  // Giving a transducer regenerates the record without announcing it.
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->frameAcquisition(), FrameAcquisition(linear64(), defaultParameters()));
  // The focused default generates one event per beam, 16 beams by default.
  EXPECT_EQ(editor->frameAcquisition().events().size(), 16u);
  EXPECT_EQ(log.count(), 0u);

  FrameAcquisitionWidget fresh;
  EXPECT_EQ(log.count(), 0u) << "a new editor logs no refusal for its missing transducer";
}

TEST_F(FrameAcquisitionWidgetTest, TypedValuesAreStoredInTheModelsUnits) {
  struct Case {
    char const* control;
    int eventType;  // the scan type whose stored form holds the key
    double typed;
    char const* key;
    double stored;
  };
  // Frequencies go from MHz to Hz (3.5 to 3.5e6), speed of sound from m/s to mm/s (1480 to
  // 1.48e6), and angles from degrees to radians (45 to π/4). Depths, distances and pulse length
  // keep their values.
  for (Case const& c : {
           Case{"pulseFrequencyDoubleSpinBox", 0, 3.5, "pulseFrequency", 3.5e6},
           Case{"speedOfSoundDoubleSpinBox", 0, 1480.0, "speedOfSound", 1.48e6},
           Case{"receiveSamplingFrequencyDoubleSpinBox", 0, 20.0, "receiveSamplingFrequency", 2e7},
           Case{"endDepthDoubleSpinBox", 0, 35.0, "endDepth", 35.0},
           Case{"pulseLengthDoubleSpinBox", 0, 1.5, "pulseLength", 1.5},
           Case{"focalDepthDoubleSpinBox", 0, 25.0, "focalDepth", 25.0},
           Case{"steeringAngleDoubleSpinBox", 0, -20.0, "steeringAngle", -20.0 * M_PI / 180.0},
           Case{"planeAngleRangeDoubleSpinBox", 1, 45.0, "planeAngleRange", M_PI / 4},
           Case{"virtualSourceDistanceDoubleSpinBox", 2, 15.0, "virtualSourceDistance", 15.0},
           Case{"steeringAngleRangeDoubleSpinBox", 2, -10.0, "steeringAngleRange", -10.0 * M_PI / 180.0},
       }) {
    SCOPED_TRACE(c.control);
    // A fresh editor per case keeps earlier edits out of the record that is checked.
    editor = std::make_unique<FrameAcquisitionWidget>();
    editor->setTransducer(linear64());
    char const* const scanButtons[] = {"focusedButton", "planeWaveButton", "divergingWaveButton"};
    // The key is read only from the stored form of its own scan type, so that type is chosen
    // first. Clicking the focused button while it is already checked does nothing.
    button(scanButtons[c.eventType])->click();
    // This recorder is connected after the scan type click, so its single expected emission comes
    // from the typed value alone.
    Emissions<FrameAcquisition> seen;
    QObject::connect(editor.get(), &FrameAcquisitionWidget::frameAcquisitionChanged,
                     [&seen](FrameAcquisition const& a) { seen(a); });

    decimal(c.control)->setValue(c.typed);
    ASSERT_EQ(seen.count(), 1u);
    EXPECT_DOUBLE_EQ(storedValue(seen.last(), c.key), c.stored);
    EXPECT_EQ(editor->frameAcquisition(), seen.last());
  }

  // Angles may be 0 (and negative).
  editor = std::make_unique<FrameAcquisitionWidget>();
  editor->setTransducer(linear64());
  auto* steering = decimal("steeringAngleDoubleSpinBox");
  // Stepping through 5 first makes 0 a real change, because the default is already 0 and an
  // unchanged value would not trigger an edit.
  steering->setValue(5.0);
  steering->setValue(0.0);
  EXPECT_DOUBLE_EQ(storedValue(editor->frameAcquisition(), "steeringAngle"), 0.0);
}

TEST_F(FrameAcquisitionWidgetTest, CountsAreStoredAndGenerateTheirEvents) {
  editor->setTransducer(linear64());
  integer("numberBeamsSpinBox")->setValue(8);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last().events().size(), 8u);

  integer("transmitApertureSpinBox")->setValue(32);
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "maxTransmitAperture"), 32);
  auto const& transmit = emitted.last().events().front().transmit;
  EXPECT_EQ(transmit.apertureLast - transmit.apertureFirst + 1, 32);
}

// Zero is refused for these four values, unlike the angles above.
TEST_F(FrameAcquisitionWidgetTest, ValuesThatMustBePositiveAreRefusedAtZero) {
  editor->setTransducer(linear64());
  FrameAcquisition const before = editor->frameAcquisition();
  for (char const* control : {"endDepthDoubleSpinBox", "pulseFrequencyDoubleSpinBox",
                              "receiveSamplingFrequencyDoubleSpinBox", "focalDepthDoubleSpinBox"}) {
    SCOPED_TRACE(control);
    decimal(control)->setValue(0.0);
    EXPECT_EQ(emitted.count(), 0u);
    EXPECT_EQ(editor->frameAcquisition(), before);
    // The box keeps showing the refused value while the record keeps the old one.
    EXPECT_DOUBLE_EQ(decimal(control)->value(), 0.0) << "the refused value stays shown";
  }
  // The record kept the previous values: the next accepted edit uses them.
  decimal("pulseLengthDoubleSpinBox")->setValue(3.0);
  // The single emission comes from the pulse length edit. The four stored values are the defaults,
  // not the refused zeros.
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "endDepth"), 20.0);
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "pulseFrequency"), 2e6);
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "receiveSamplingFrequency"), 1e7);
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "focalDepth"), 40.0);
}

TEST_F(FrameAcquisitionWidgetTest, ScanTypeButtonsSwitchPageAndGeneration) {
  editor->setTransducer(linear64());
  button("planeWaveButton")->click();
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(page(), 1);
  EXPECT_FALSE(button("focusedButton")->isChecked());
  // Plane wave generates apertures × emissions per aperture events, which by default is 4 × 16 =
  // 64.
  ASSERT_EQ(emitted.last().events().size(), 4u * 16u);
  EXPECT_EQ(emitted.last().events().front().transmit.eventType, EventType::PlaneWave);

  button("planeWaveButton")->click();
  // Clicking the checked button of an exclusive group leaves it checked, so nothing changes and
  // nothing is emitted.
  EXPECT_EQ(emitted.count(), 1u) << "the checked button does nothing";

  button("divergingWaveButton")->click();
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(page(), 2);
  EXPECT_EQ(emitted.last().events().front().transmit.eventType, EventType::DivergingWave);

  button("focusedButton")->click();
  ASSERT_EQ(emitted.count(), 3u);
  EXPECT_EQ(page(), 0);
  // Switching back to focused gives exactly the default record, so switching types left the other
  // parameters as they were.
  EXPECT_EQ(emitted.last(), FrameAcquisition(linear64(), defaultParameters()));
}

TEST_F(FrameAcquisitionWidgetTest, PlaneAndDivergingPagesShareApertureAndEventCounts) {
  editor->setTransducer(linear64());
  button("planeWaveButton")->click();
  integer("numberPlaneAperturesSpinBox")->setValue(2);
  integer("numberPlanesSpinBox")->setValue(5);
  // The diverging boxes still show their form value of 4. They take the shared count only when the
  // diverging page is refreshed.
  EXPECT_EQ(integer("numberDivergingAperturesSpinBox")->value(), 4) << "shown once the controls are refreshed";

  button("divergingWaveButton")->click();
  EXPECT_EQ(integer("numberDivergingAperturesSpinBox")->value(), 2);
  EXPECT_EQ(integer("numberDivergingSpinBox")->value(), 5);
  // 2 apertures × 5 emissions per aperture = 10 events.
  EXPECT_EQ(emitted.last().events().size(), 10u);
}

TEST_F(FrameAcquisitionWidgetTest, SetFrameAcquisitionShowsTheRecordInTheEditorsUnitsWithoutAnnouncing) {
  FrameParameters p = defaultParameters();
  // The values are set in model units. The boxes show them converted: 5e6 Hz as 5 MHz, 1.5e6 mm/s
  // as 1500 m/s, 4e7 Hz as 40 MHz, and 0.1 rad as 5.7296°, rounded to two decimals as 5.73.
  p.pulseFrequency = 5e6;
  p.speedOfSound = 1.5e6;
  p.receiveSamplingFrequency = 4e7;
  p.focused.steeringAngle = 0.1;
  p.focused.focalDepth = 120.0;
  FrameAcquisition const given(linear64(), p);
  editor->setFrameAcquisition(given);
  // Setting a record is not an edit, so nothing is emitted.
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->frameAcquisition(), given);
  EXPECT_DOUBLE_EQ(decimal("pulseFrequencyDoubleSpinBox")->value(), 5.0);
  EXPECT_DOUBLE_EQ(decimal("speedOfSoundDoubleSpinBox")->value(), 1500.0);
  EXPECT_DOUBLE_EQ(decimal("receiveSamplingFrequencyDoubleSpinBox")->value(), 40.0);
  EXPECT_DOUBLE_EQ(decimal("steeringAngleDoubleSpinBox")->value(), 5.73);
  EXPECT_DOUBLE_EQ(decimal("focalDepthDoubleSpinBox")->value(), 99.99) << "shown clamped";

  // The record keeps 120 mm until that control is edited, and the edit
  // regenerates the whole frame (events, regions, geometry, metadata) for
  // the new depth.
  decimal("endDepthDoubleSpinBox")->setValue(30.0);
  ASSERT_EQ(emitted.count(), 1u);
  p.endDepth = 30.0;
  // The expected record is rebuilt from the parameters with focal depth still at 120. The clamped
  // 99.99 shown in the box was not written back.
  EXPECT_EQ(emitted.last(), FrameAcquisition(linear64(), p));
  EXPECT_DOUBLE_EQ(storedValue(emitted.last(), "focalDepth"), 120.0);
}

TEST_F(FrameAcquisitionWidgetTest, AnUnknownScanTypeLeavesButtonsAndPageAsTheyWere) {
  editor->setTransducer(linear64());
  button("planeWaveButton")->click();
  FrameParameters p = defaultParameters();
  // Only scan types 0 to 2 have buttons and pages.
  p.eventType = 3;
  Log::Capture log;  // the model refuses to generate it
  editor->setFrameAcquisition(FrameAcquisition(linear64(), p));
  // The plane wave choice made before the unknown type is kept on screen.
  EXPECT_EQ(page(), 1);
  EXPECT_TRUE(button("planeWaveButton")->isChecked());
}

TEST_F(FrameAcquisitionWidgetTest, SetTransducerRegeneratesWithoutAnnouncing) {
  editor->setTransducer(linear64());
  Transducer const convex = Transducer::createConvex(128, 0.3, 60.0);
  editor->setTransducer(convex);
  EXPECT_EQ(emitted.count(), 0u);
  // The new record is built from the convex transducer with the same default parameters.
  EXPECT_EQ(editor->frameAcquisition(), FrameAcquisition(convex, defaultParameters()));

  decimal("endDepthDoubleSpinBox")->setValue(40.0);
  ASSERT_EQ(emitted.count(), 1u);
  // An edit after setTransducer builds on the given transducer, not the one the editor started
  // with.
  EXPECT_EQ(emitted.last().transducer(), convex) << "edits keep the transducer given";
}

TEST_F(FrameAcquisitionWidgetTest, SamplingFrequencyOptionsShapeTheControlAndTheRecord) {
  editor->setTransducer(linear64());
  auto* frequency = decimal("receiveSamplingFrequencyDoubleSpinBox");
  auto* label = childNamed<QLabel>(*editor, "receiveSamplingFrequencyLabel");
  // Reads the sampling frequency of the first event's receive, which is what the options control.
  auto samplingFrequency = [](FrameAcquisition const& a) { return a.events().front().receive.samplingFrequency; };

  // A monostate means no frequency is offered. The control and its label are hidden and disabled,
  // the record keeps 1e7 until the next edit, and that edit stores 0.
  editor->setReceiveSamplingFrequencyOptions(Options{std::monostate{}});
  EXPECT_TRUE(frequency->isHidden());
  EXPECT_TRUE(label->isHidden());
  EXPECT_FALSE(frequency->isEnabled());
  EXPECT_EQ(emitted.count(), 0u) << "options are applied without regenerating";
  EXPECT_DOUBLE_EQ(samplingFrequency(editor->frameAcquisition()), 1e7);
  decimal("endDepthDoubleSpinBox")->setValue(25.0);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_DOUBLE_EQ(samplingFrequency(emitted.last()), 0.0) << "no frequency of its own when none is offered";

  // A range whose two bounds are both 2e7 shows the control, disables it, and shows the value as
  // 20 MHz.
  editor->setReceiveSamplingFrequencyOptions(Options{FrameAcquisitionWidget::ReceiveSamplingFrequencyRange{2e7, 2e7}});
  EXPECT_FALSE(frequency->isHidden());
  EXPECT_FALSE(label->isHidden());
  EXPECT_FALSE(frequency->isEnabled()) << "a range of one value offers no choice";
  EXPECT_DOUBLE_EQ(frequency->value(), 20.0);

  // Unrestricted restores the form's own range of 0 to 99.99 MHz and lets the user edit again.
  editor->setReceiveSamplingFrequencyOptions(Options{FrameAcquisitionWidget::ReceiveSamplingFrequencyUnrestricted{}});
  EXPECT_TRUE(frequency->isEnabled());
  EXPECT_DOUBLE_EQ(frequency->minimum(), 0.0);
  EXPECT_DOUBLE_EQ(frequency->maximum(), 99.99);
  // Changing from 20 to 10 MHz is an edit, so it emits a second time.
  frequency->setValue(10.0);
  ASSERT_EQ(emitted.count(), 2u);

  // A range of 5e6 to 8e6 Hz becomes a box range of 5 to 8 MHz. The shown 10 MHz is clamped to 8
  // without emitting, and the next edit stores 8e6.
  editor->setReceiveSamplingFrequencyOptions(Options{FrameAcquisitionWidget::ReceiveSamplingFrequencyRange{5e6, 8e6}});
  EXPECT_EQ(emitted.count(), 2u) << "narrowing the range is no edit";
  EXPECT_TRUE(frequency->isEnabled());
  EXPECT_DOUBLE_EQ(frequency->minimum(), 5.0);
  EXPECT_DOUBLE_EQ(frequency->maximum(), 8.0);
  EXPECT_DOUBLE_EQ(frequency->value(), 8.0);
  decimal("endDepthDoubleSpinBox")->setValue(30.0);
  ASSERT_EQ(emitted.count(), 3u);
  EXPECT_DOUBLE_EQ(samplingFrequency(emitted.last()), 8e6) << "clamped to the highest";

  editor->setReceiveSamplingFrequencyOptions(Options{FrameAcquisitionWidget::ReceiveSamplingFrequencyRange{9e6, 3e7}});
  // Raising the range to 9e6 to 3e7 Hz pushes the shown 8 MHz up to its new minimum of 9.
  EXPECT_DOUBLE_EQ(frequency->value(), 9.0) << "clamped to the lowest";
}

}  // namespace
}  // namespace Valdoran::US
