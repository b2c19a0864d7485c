/*
 * Tests QtHelpers. setSilent sets a widget's value with its signals blocked, for spin boxes, combo
 * boxes, check boxes and grouped buttons. makeExpandable turns a group box into one whose check
 * mark folds its content away. Each test connects counters to the signals first, so a count of
 * zero shows no signal got through, and a later ordinary change shows the blocking has ended.
 */
#include "host/gui/QtHelpers.h"

#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Valdoran {
namespace {

class QtHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override { Valdoran::Test::qtApplication(); }
};

TEST_F(QtHelpersTest, SetSilentChangesSpinBoxesWithoutSignalsClampedToTheirRange) {
  QDoubleSpinBox decimal;
  decimal.setRange(0.0, 10.0);
  QSpinBox integer;
  integer.setRange(1, 320);
  int changes = 0;
  QObject::connect(&decimal, qOverload<double>(&QDoubleSpinBox::valueChanged), [&] { ++changes; });
  QObject::connect(&integer, qOverload<int>(&QSpinBox::valueChanged), [&] { ++changes; });

  QtHelpers::setSilent(&decimal, 2.5);
  // 400 is above the maximum of 320, so the box clamps it to 320.
  QtHelpers::setSilent(&integer, 400);
  EXPECT_DOUBLE_EQ(decimal.value(), 2.5);
  EXPECT_EQ(integer.value(), 320);
  EXPECT_EQ(changes, 0);

  decimal.setValue(3.0);
  EXPECT_EQ(changes, 1) << "signals flow again afterwards";
}

TEST_F(QtHelpersTest, SetSilentSelectsAComboBoxItemAndChecksACheckBoxWithoutSignals) {
  QComboBox combo;
  combo.addItems({"Channels", "Fast-Time", "Slow-Time"});
  QCheckBox check;
  int changes = 0;
  QObject::connect(&combo, qOverload<int>(&QComboBox::currentIndexChanged), [&] { ++changes; });
  QObject::connect(&check, &QCheckBox::toggled, [&] { ++changes; });

  QtHelpers::setSilent(&combo, 2);
  QtHelpers::setSilent(&check, true);
  EXPECT_EQ(combo.currentIndex(), 2);
  EXPECT_TRUE(check.isChecked());
  EXPECT_EQ(changes, 0);

  // Index 5 is out of range for three items.
  QtHelpers::setSilent(&combo, 5);
  EXPECT_EQ(combo.currentIndex(), -1) << "an index beyond the items selects none, as the box does";
  // Moving from no selection to item 1 is the one signal counted.
  combo.setCurrentIndex(1);
  EXPECT_EQ(changes, 1) << "signals flow again afterwards";
}

TEST_F(QtHelpersTest, SetSilentChecksAButtonWithoutSignalsFromItsExclusiveGroup) {
  QPushButton first;
  QPushButton second;
  for (QPushButton* button : {&first, &second}) button->setCheckable(true);
  QButtonGroup group;
  group.addButton(&first);
  group.addButton(&second);
  // First is checked before the counters are connected, so this change is not counted.
  first.setChecked(true);
  int changes = 0;
  for (QPushButton* button : {&first, &second}) QObject::connect(button, &QPushButton::toggled, [&] { ++changes; });
  QObject::connect(&group, qOverload<QAbstractButton*, bool>(&QButtonGroup::buttonToggled), [&] { ++changes; });

  // The exclusive group unchecks first as second is checked. Neither button's toggled signal nor
  // the group's buttonToggled reaches a counter.
  QtHelpers::setSilent(&second, true);
  EXPECT_TRUE(second.isChecked());
  EXPECT_FALSE(first.isChecked());
  EXPECT_EQ(changes, 0);

  // Checking first unchecks second: two toggled signals plus one buttonToggled for each button
  // make 4.
  first.setChecked(true);
  EXPECT_EQ(changes, 4) << "both buttons, and the group for each, are unblocked again";
}

TEST_F(QtHelpersTest, AnExpandableGroupBoxFoldsItsContentAway) {
  QGroupBox box("Transducer");
  auto* layout = new QVBoxLayout(&box);
  auto* content = new QLabel("content");
  auto* locked = new QLabel("disabled on its own");
  layout->addWidget(content);
  layout->addWidget(locked);
  locked->setEnabled(false);

  // The box becomes checkable and starts checked, so its content starts out shown.
  QtHelpers::makeExpandable(&box);
  EXPECT_TRUE(box.isCheckable());
  EXPECT_TRUE(box.isChecked());
  EXPECT_FALSE(content->isHidden());

  box.setChecked(false);
  EXPECT_TRUE(content->isHidden());
  EXPECT_TRUE(locked->isHidden());

  // Unfolding shows the content again and leaves a widget that was disabled on its own still
  // disabled.
  box.setChecked(true);
  EXPECT_FALSE(content->isHidden());
  EXPECT_TRUE(content->isEnabled());
  EXPECT_FALSE(locked->isEnabled());
}

}  // namespace
}  // namespace Valdoran
