/*
 * Checks how ControllerDisplay hosts Controller panels. Each added panel is wrapped in a
 * DefaultControllerDecorator frame that becomes its parent, the frames are parented to the display
 * in the order the panels were added, and each panel records the display it is in. The fixture
 * builds a fresh display, a plain Controller and an AlgorithmController over a Named algorithm
 * before every test. The tests then cover titles, folding, removal, moving to another display, and
 * either side being destroyed first.
 */
#include "host/gui/ControllerDisplay.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/AlgorithmController.h"
#include "host/gui/Controller.h"
#include "host/gui/DefaultControllerDecorator.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QToolButton>

#include <memory>

namespace Valdoran {
namespace {

struct Named : Algorithm {
  // The frame of an algorithm's panel is titled by the plain name, not by the prefixed first
  // entry.
  explicit Named(std::string name) { setFactoryInfo({"Test." + name, name, {}}); }
  void compute() override {}
};

class ControllerDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Qt application must exist before any widget is made.
    Valdoran::Test::qtApplication();
    display = std::make_unique<ControllerDisplay>();
    plain = std::make_unique<Controller>();
    plain->setWindowTitle("Plain panel");
    algorithmPanel = std::make_unique<AlgorithmController>(&algorithm);
  }

  static DefaultControllerDecorator* frameOf(Controller const& controller) {
    // Null when the controller has no decorator or has one of another type.
    return dynamic_cast<DefaultControllerDecorator*>(controller.getDecorator());
  }

  // Declared first, so it is destroyed after algorithmPanel, which holds a pointer to it; display
  // is destroyed after both panels.
  Named algorithm{"Beamforming"};
  std::unique_ptr<ControllerDisplay> display;
  std::unique_ptr<Controller> plain;
  std::unique_ptr<AlgorithmController> algorithmPanel;
};

TEST_F(ControllerDisplayTest, ShowsControllersInOrderEachInATitledFrame) {
  EXPECT_EQ(plain->getDecorator(), nullptr);
  EXPECT_EQ(plain->controllerDisplay(), nullptr);
  display->addController(plain.get());
  display->addController(algorithmPanel.get());
  display->addController(plain.get());  // already shown: stays once
  // A null controller is ignored, leaving just the two distinct panels.
  display->addController(nullptr);

  ASSERT_EQ(display->controllers().size(), 2u);
  EXPECT_EQ(display->controllers()[0], plain.get());
  EXPECT_EQ(display->controllers()[1], algorithmPanel.get());
  for (Controller* shown : display->controllers()) {
    DefaultControllerDecorator* frame = frameOf(*shown);
    ASSERT_TRUE(frame);
    EXPECT_EQ(shown->controllerDisplay(), display.get());
    EXPECT_EQ(frame->controller(), shown);
    // The nesting runs panel inside frame inside display.
    EXPECT_EQ(shown->parentWidget(), frame);
    EXPECT_EQ(frame->parentWidget(), display.get());
  }
  EXPECT_EQ(frameOf(*plain)->title(), "Plain panel") << "a panel's own title is its window title";
  EXPECT_EQ(frameOf(*algorithmPanel)->title(), "Beamforming") << "an algorithm's panel is titled by its name";
  EXPECT_EQ(frameOf(*algorithmPanel)->titleLabel()->text(), "Beamforming");
}

TEST_F(ControllerDisplayTest, ATitleOverrideReplacesTheOwnTitleUntilCleared) {
  display->addController(algorithmPanel.get());
  DefaultControllerDecorator* frame = frameOf(*algorithmPanel);
  ASSERT_TRUE(frame);
  frame->setTitleOverride("Stream: Beamforming");
  EXPECT_EQ(frame->title(), "Stream: Beamforming");
  EXPECT_EQ(frame->titleLabel()->text(), "Stream: Beamforming");
  // An empty override clears it, and the label falls back to the algorithm's name.
  frame->setTitleOverride("");
  EXPECT_EQ(frame->titleLabel()->text(), "Beamforming");
}

TEST_F(ControllerDisplayTest, OnlyACollapsibleFrameFoldsItsControllerAway) {
  display->addController(plain.get());
  DefaultControllerDecorator* frame = frameOf(*plain);
  ASSERT_TRUE(frame);
  // The fold button is looked up by its object name.
  auto* fold = frame->findChild<QToolButton*>("decoratorFoldButton");
  ASSERT_TRUE(fold);
  EXPECT_TRUE(frame->isCollapsible());

  fold->click();
  EXPECT_TRUE(frame->isCollapsed());
  EXPECT_TRUE(plain->isHidden());

  // Turning collapsibility off unfolds the frame, shows the panel and hides the button. A later
  // setCollapsed(true) then has no effect.
  frame->setCollapsible(false);
  EXPECT_FALSE(frame->isCollapsed()) << "no longer foldable: unfolded";
  EXPECT_FALSE(plain->isHidden());
  EXPECT_TRUE(fold->isHidden());
  frame->setCollapsed(true);
  EXPECT_FALSE(plain->isHidden());
}

TEST_F(ControllerDisplayTest, RemovingHandsTheControllerBackAndDeletesItsFrame) {
  display->addController(plain.get());
  display->addController(algorithmPanel.get());
  // QPointer turns null when the frame is deleted, which is how the test sees the frame go.
  QPointer<ControllerDecorator> frame = plain->getDecorator();

  display->removeController(plain.get());
  EXPECT_TRUE(frame.isNull());
  EXPECT_EQ(plain->getDecorator(), nullptr);
  EXPECT_EQ(plain->controllerDisplay(), nullptr);
  EXPECT_EQ(plain->parentWidget(), nullptr);
  EXPECT_TRUE(plain->isHidden());
  ASSERT_EQ(display->controllers().size(), 1u);
  EXPECT_EQ(display->controllers()[0], algorithmPanel.get());

  ControllerDisplay other;
  // Removing a panel that a different display shows does nothing.
  other.removeController(algorithmPanel.get());  // not shown there: left alone
  EXPECT_EQ(algorithmPanel->controllerDisplay(), display.get());
  // Adding the panel to a second display takes it out of the first one.
  other.addController(algorithmPanel.get());  // moves
  EXPECT_TRUE(display->controllers().empty());
  EXPECT_EQ(algorithmPanel->controllerDisplay(), &other);
  other.removeController(algorithmPanel.get());
}

TEST_F(ControllerDisplayTest, APanelDestroyedWhileShownLeavesTheDisplay) {
  display->addController(plain.get());
  QPointer<ControllerDecorator> frame = plain->getDecorator();
  // Destroying a shown panel removes it from the display and deletes its frame.
  plain.reset();
  EXPECT_TRUE(display->controllers().empty());
  EXPECT_TRUE(frame.isNull());
}

TEST_F(ControllerDisplayTest, ADisplayDestroyedFirstLeavesItsControllersToTheirOwners) {
  display->addController(plain.get());
  display->addController(algorithmPanel.get());
  // The display goes first, and the panels must come out detached rather than deleted along with
  // their frames.
  display.reset();
  // Still alive (their owners delete them at the end of the test) and free.
  EXPECT_EQ(plain->controllerDisplay(), nullptr);
  EXPECT_EQ(plain->parentWidget(), nullptr);
  EXPECT_EQ(algorithmPanel->getDecorator(), nullptr);
}

}  // namespace
}  // namespace Valdoran
