/*
 * Checks TransducerWidget, an editor that builds a Transducer from two exclusive type buttons and
 * three spin boxes, and announces it through transducerChanged only when it is usable. The widget
 * keeps a record apart from what the boxes show. setTransducer updates both without announcing,
 * and values beyond a box's range are shown clamped but kept in the record. While the array is
 * linear the radius stays in the record, and switching back to convex uses it. Edits that make the
 * record unusable change neither the record nor the emissions, and the tests trace which edits
 * count.
 */
#include "widgets/TransducerWidget.h"

#include "WidgetTestSupport.h"

#include "host/core/Log.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

namespace Valdoran::US {
namespace {

using Valdoran::Test::childNamed;
using Valdoran::Test::Emissions;
using Valdoran::Test::expectSpinBox;
using Valdoran::Test::ExpectedSpinBox;

class TransducerWidgetTest : public Valdoran::Test::WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    editor = std::make_unique<TransducerWidget>();
    // Connected only after construction, so the recorder counts just the edits each test makes.
    QObject::connect(editor.get(), &TransducerWidget::transducerChanged,
                     [this](Transducer const& t) { emitted(t); });
    linear = childNamed<QPushButton>(*editor, "linearButton");
    convex = childNamed<QPushButton>(*editor, "convexButton");
    pitch = childNamed<QDoubleSpinBox>(*editor, "pitchDoubleSpinBox");
    elements = childNamed<QSpinBox>(*editor, "numberElementsSpinBox");
    radius = childNamed<QDoubleSpinBox>(*editor, "radiusDoubleSpinBox");
    // A failed lookup stops the test here, before any member is used through a null pointer.
    ASSERT_TRUE(linear && convex && pitch && elements && radius);
  }

  std::unique_ptr<TransducerWidget> editor;
  Emissions<Transducer> emitted;
  QPushButton* linear = nullptr;
  QPushButton* convex = nullptr;
  QDoubleSpinBox* pitch = nullptr;
  QSpinBox* elements = nullptr;
  QDoubleSpinBox* radius = nullptr;
};

// Pitch runs 0 to 10 mm in steps of 0.01 with three decimals, elements 1 to 320, radius 0 to 150
// mm. The exclusive group keeps just one type button checked.
TEST_F(TransducerWidgetTest, FormHoldsTheControlsWithTheirNamesTextsAndRanges) {
  EXPECT_EQ(editor->objectName(), "TransducerWidget");
  auto* typeBox = childNamed<QGroupBox>(*editor, "transducerTypeButtonsGroupBox");
  ASSERT_TRUE(typeBox);
  EXPECT_EQ(typeBox->title(), "Transducer Type");
  EXPECT_EQ(linear->text(), "Linear");
  EXPECT_EQ(convex->text(), "Convex");
  EXPECT_TRUE(linear->isCheckable() && convex->isCheckable());
  ASSERT_TRUE(linear->group());
  EXPECT_EQ(linear->group()->objectName(), "transducerTypeButtonGroup");
  EXPECT_EQ(convex->group(), linear->group());
  EXPECT_TRUE(linear->group()->exclusive());

  for (auto [name, text] : {std::pair{"pitchLabel", "Pitch"}, {"numberElementsLabel", "Number elements"},
                            {"radiusLabel", "Radius"}}) {
    auto* label = childNamed<QLabel>(*editor, name);
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), text);
  }
  for (ExpectedSpinBox const& expected : {
           ExpectedSpinBox{"pitchDoubleSpinBox", 0.0, 10.0, 0.01, 3, "mm", 0.15},
           ExpectedSpinBox{"numberElementsSpinBox", 1, 320, 1, 0, "", 64},
           ExpectedSpinBox{"radiusDoubleSpinBox", 0.0, 150.0, 1.0, 2, "mm", 50.0},
       })
    expectSpinBox(*editor, expected);
}

// The radius box is disabled for a linear array yet still holds its 50 mm default, ready for a
// switch to convex.
TEST_F(TransducerWidgetTest, StartsAsALinearArrayOf64ElementsWithTheRadiusKeptAside) {
  EXPECT_EQ(editor->transducer(), Transducer::createLinear(64, 0.15));
  EXPECT_TRUE(linear->isChecked());
  EXPECT_FALSE(convex->isChecked());
  EXPECT_FALSE(radius->isEnabled());
  EXPECT_DOUBLE_EQ(radius->value(), 50.0);
  EXPECT_EQ(emitted.count(), 0u) << "the construction's announcement reaches nobody";
}

// Traced: 1 element is refused and the record keeps 64 while the box shows 1; 2 elements announce
// createLinear(2, 0.15); pitch 0 is refused and the record keeps 0.15; pitch 0.3 announces (2,
// 0.3).
TEST_F(TransducerWidgetTest, EditsAnnounceUsableTransducersOnly) {
  elements->setValue(1);
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->transducer(), Transducer::createLinear(64, 0.15));
  EXPECT_EQ(elements->value(), 1) << "an unusable value stays shown";

  elements->setValue(2);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last(), Transducer::createLinear(2, 0.15));

  pitch->setValue(0.0);
  EXPECT_EQ(emitted.count(), 1u);
  EXPECT_EQ(editor->transducer(), Transducer::createLinear(2, 0.15));

  pitch->setValue(0.3);
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(emitted.last(), Transducer::createLinear(2, 0.3));
  EXPECT_EQ(editor->transducer(), emitted.last());
}

// Radius 60 typed while convex survives the switch to linear, so the next convex click gives (64,
// 0.15, 60).
TEST_F(TransducerWidgetTest, TypeButtonsSwitchBetweenLinearAndConvexKeepingTheRadius) {
  convex->click();
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(64, 0.15, 50.0));
  EXPECT_TRUE(radius->isEnabled());
  EXPECT_FALSE(linear->isChecked());

  convex->click();
  EXPECT_EQ(emitted.count(), 1u) << "the checked button does nothing";

  radius->setValue(60.0);
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(64, 0.15, 60.0));

  linear->click();
  ASSERT_EQ(emitted.count(), 3u);
  EXPECT_EQ(emitted.last(), Transducer::createLinear(64, 0.15));
  EXPECT_FALSE(radius->isEnabled());

  convex->click();
  ASSERT_EQ(emitted.count(), 4u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(64, 0.15, 60.0)) << "the last radius typed";
}

// Setting values from outside updates the boxes and the type buttons, but it never emits
// transducerChanged.
TEST_F(TransducerWidgetTest, SetTransducerShowsAndHoldsWithoutAnnouncing) {
  editor->setTransducer(Transducer::createConvex(96, 0.2, 40.0));
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_EQ(editor->transducer(), Transducer::createConvex(96, 0.2, 40.0));
  EXPECT_TRUE(convex->isChecked());
  EXPECT_FALSE(linear->isChecked());
  EXPECT_TRUE(radius->isEnabled());
  EXPECT_EQ(elements->value(), 96);
  EXPECT_DOUBLE_EQ(pitch->value(), 0.2);
  EXPECT_DOUBLE_EQ(radius->value(), 40.0);

  // A linear transducer leaves the convex radius in the record for later.
  editor->setTransducer(Transducer::createLinear(128, 0.3));
  EXPECT_EQ(emitted.count(), 0u);
  EXPECT_TRUE(linear->isChecked());
  EXPECT_FALSE(radius->isEnabled());
  convex->click();
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(128, 0.3, 40.0));
}

// Editing pitch builds on the record, not on the boxes, so the announcement still has 400 elements
// and a 200 mm radius.
TEST_F(TransducerWidgetTest, ValuesBeyondTheControlsAreShownClampedButKept) {
  editor->setTransducer(Transducer::createConvex(400, 12.5, 200.0));
  EXPECT_EQ(elements->value(), 320);
  EXPECT_DOUBLE_EQ(pitch->value(), 10.0);
  EXPECT_DOUBLE_EQ(radius->value(), 150.0);
  EXPECT_EQ(editor->transducer(), Transducer::createConvex(400, 12.5, 200.0));
  EXPECT_EQ(emitted.count(), 0u);

  pitch->setValue(0.5);
  ASSERT_EQ(emitted.count(), 1u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(400, 0.5, 200.0)) << "untouched fields keep the given values";
}

// A convex array needs a radius: its elements lie pitch / radius apart on
// the arc, so a radius of 0 or less gives no usable positions.
TEST_F(TransducerWidgetTest, AConvexArrayWithoutAPositiveRadiusIsNotAnnounced) {
  // While the radius is 0, an elements edit is held but not announced; radius 30 then announces it
  // together with the 32 elements.
  convex->click();
  ASSERT_EQ(emitted.count(), 1u);
  Transducer const usable = editor->transducer();

  radius->setValue(0.0);
  EXPECT_EQ(emitted.count(), 1u);
  EXPECT_EQ(editor->transducer(), usable);
  elements->setValue(32);
  EXPECT_EQ(emitted.count(), 1u) << "the record stays unusable while the radius is 0";

  radius->setValue(30.0);
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(32, 0.15, 30.0));

  // A negative radius can only come from outside; it is shown clamped to 0
  // and refused just the same, also after switching to linear and back.
  editor->setTransducer(Transducer::createConvex(32, 0.15, -5.0));
  EXPECT_DOUBLE_EQ(radius->value(), 0.0);
  pitch->setValue(0.2);
  EXPECT_EQ(emitted.count(), 2u);
  linear->click();
  ASSERT_EQ(emitted.count(), 3u);
  EXPECT_EQ(emitted.last(), Transducer::createLinear(32, 0.2)) << "a linear array needs no radius";
  convex->click();
  EXPECT_EQ(emitted.count(), 3u);
  EXPECT_EQ(editor->transducer(), Transducer::createLinear(32, 0.2));
}

// Elements wound past one turn of their circle lie over each other: such
// an array is refused when read, and the editor does not hand it on either.
TEST_F(TransducerWidgetTest, AConvexArrayWoundPastOneTurnIsNotAnnounced) {
  convex->click();
  ASSERT_EQ(emitted.count(), 1u);
  Transducer const usable = editor->transducer();

  Log::Capture log;
  // One turn is 2π, about 6.28 rad, so 9.45 rad winds past it and 4.725 rad stays within it.
  radius->setValue(1.0);  // 63 x 0.15 mm on a radius of 1 mm: 9.45 rad
  EXPECT_EQ(emitted.count(), 1u);
  EXPECT_EQ(editor->transducer(), usable);
  EXPECT_EQ(log.count(), 0u) << "an unusable record is not an error";

  radius->setValue(2.0);  // 4.725 rad
  ASSERT_EQ(emitted.count(), 2u);
  EXPECT_EQ(emitted.last(), Transducer::createConvex(64, 0.15, 2.0));
}

}  // namespace
}  // namespace Valdoran::US
