/*
 * Tests DefaultAlgorithmController over Tunable, an algorithm with one double and one bool
 * parameter. It checks which widgets the controller builds and when edits in the properties widget
 * reach the algorithm. Edits are held back until the compute button is pressed, unless
 * configure-on-change is on.
 */
#include "host/gui/DefaultAlgorithmController.h"

#include "host/algorithm/Algorithm.h"
#include "host/core/Parameter.h"
#include "host/gui/PropertiesWidget.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace Valdoran {
namespace {

struct Tunable : Algorithm {
  Parameter<double> gain{"gain", 1.5, this};
  Parameter<bool> enabled{"enabled", false, this};
  void compute() override { ++computed; }
  // Counts compute calls, so that applying values can be told apart from computing.
  int computed = 0;
};

class DefaultAlgorithmControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { Valdoran::Test::qtApplication(); }

  template <typename W>
  static W* editorOf(DefaultAlgorithmController const& controller) {
    auto editors = controller.propertiesWidget()->findChildren<W*>();
    return editors.size() == 1 ? editors.front() : nullptr;
  }

  Tunable algorithm;
};

TEST_F(DefaultAlgorithmControllerTest, ShowsTheParametersATitleAndAComputeButton) {
  DefaultAlgorithmController controller(&algorithm, "Tuning", false, false);
  EXPECT_EQ(controller.algorithm(), &algorithm);
  ASSERT_TRUE(controller.titleLabel());
  EXPECT_EQ(controller.titleLabel()->text(), "Tuning");
  auto* gain = editorOf<QLineEdit>(controller);
  ASSERT_TRUE(gain);
  EXPECT_EQ(gain->text().toDouble(), 1.5);
  ASSERT_TRUE(controller.computeButton());
  EXPECT_FALSE(controller.configureOnChanged());

  // With both flags true and no title, the controller builds no title label, no properties widget
  // and no compute button.
  DefaultAlgorithmController bare(&algorithm, "", true, true);
  EXPECT_EQ(bare.titleLabel(), nullptr);
  EXPECT_EQ(bare.propertiesWidget(), nullptr);
  EXPECT_EQ(bare.computeButton(), nullptr);
}

TEST_F(DefaultAlgorithmControllerTest, EditsReachTheAlgorithmAtOnceOnlyWithConfigureOnChange) {
  DefaultAlgorithmController controller(&algorithm, "", false, false);
  auto* gain = editorOf<QLineEdit>(controller);
  auto* enabled = editorOf<QCheckBox>(controller);
  ASSERT_TRUE(gain && enabled);

  gain->setText("2.5");
  // setText alone does not emit editingFinished, so the test emits it as leaving the field would.
  emit gain->editingFinished();
  EXPECT_EQ(algorithm.gain.value(), 1.5) << "held back until the algorithm is computed";
  // Pressing compute applies the held edit and then computes once.
  controller.computeButton()->click();
  EXPECT_EQ(algorithm.gain.value(), 2.5);
  EXPECT_EQ(algorithm.computed, 1);

  controller.setConfigureOnChanged(true);
  enabled->click();
  EXPECT_TRUE(algorithm.enabled.value());
  gain->setText("4");
  emit gain->editingFinished();
  EXPECT_EQ(algorithm.gain.value(), 4.0);
  // Still 1: configure-on-change applies values without computing.
  EXPECT_EQ(algorithm.computed, 1);
}

TEST_F(DefaultAlgorithmControllerTest, ShowsValuesTheAlgorithmWasGivenElsewhere) {
  DefaultAlgorithmController controller(&algorithm, "", false, false);
  controller.setConfigureOnChanged(true);
  algorithm.gain = 7.0;
  // updateParameters copies the algorithm's current values into the editors.
  controller.updateParameters();
  EXPECT_EQ(editorOf<QLineEdit>(controller)->text().toDouble(), 7.0);
  EXPECT_EQ(algorithm.gain.value(), 7.0) << "showing values configures nothing back";
}

}  // namespace
}  // namespace Valdoran
