/*
 * Tests the Python settings page and its interpreter row by finding Qt widgets at run time. The
 * fixture builds the page once per test and finds the restart hint label. Each configure call
 * feeds stored Properties in and then looks up the combo box. The tests drive the combo and its
 * tool buttons and read the page's output back through configuration(). ActiveEnvironmentControl
 * is also tested alone with an injected file chooser, so no dialog opens.
 */
#include "python/ActiveEnvironmentControl.h"
#include "python/PythonSettingsWidget.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QToolButton>

#include <memory>

namespace Valdoran {
namespace {

// Returns the shared test QApplication, which must exist before any widget is created, so every
// test calls this first.
QApplication& application() { return Test::qtApplication(); }

// Builds stored settings in the shape the page reads: an empty startup script of type 10, the
// active environment, and the environment list marked hidden.
Properties settings(std::vector<std::string> const& environments, std::string const& active) {
  Properties p("Valdoran::PythonSettings");
  p.setParam("startupScript", std::string());
  p.setParamType("startupScript", 10);
  p.setParam("activeEnvironment", active);
  p.setParam("environments", environments);
  p.setParamAttribute("environments", "hidden", "true");
  return p;
}

class PythonSettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    application();
    m_page.reset(createPythonSettingsWidget());
    // The hint is found by the start of its text, so rewording that label breaks every test here.
    for (auto* label : m_page->findChildren<QLabel*>())
      if (label->text().startsWith("A restart")) m_hint = label;
    ASSERT_NE(m_hint, nullptr);
  }
  /// Shows the settings; the environment row joins the page with its first settings.
  void configure(Properties const& p) {
    m_page->configure(&p);
    m_combo = m_page->findChild<QComboBox*>();
    ASSERT_NE(m_combo, nullptr);
  }
  bool hintShown() const { return !m_hint->isHidden(); }
  QToolButton* removeButton() const {
    // The combo's parent row holds both tool buttons. The second of exactly two is the remove
    // button; any other count yields null, so a test fails instead of clicking the wrong button.
    auto buttons = m_combo->parentWidget()->findChildren<QToolButton*>();
    return buttons.size() == 2 ? buttons[1] : nullptr;
  }
  Properties written() const {
    Properties p;
    m_page->configuration(&p);
    return p;
  }

  std::unique_ptr<SettingsDialog::CustomSettingsWidget> m_page;
  QComboBox* m_combo = nullptr;
  QLabel* m_hint = nullptr;
};

TEST_F(PythonSettingsPage, HintShowsWhileAnotherEnvironmentIsSelected) {
  auto stored = settings({"/a/python3", "/b/python3", "/c/python3"}, "/b/python3");
  configure(stored);
  EXPECT_EQ(m_combo->currentText(), "/b/python3");
  EXPECT_FALSE(hintShown());
  // The hint follows the selection: it shows while the combo differs from the environment the page
  // was configured with, and it hides when that environment is selected again.
  m_combo->setCurrentText("/c/python3");
  EXPECT_TRUE(hintShown());
  m_combo->setCurrentText("/b/python3");
  EXPECT_FALSE(hintShown());
  // The style sheet is compared byte for byte, tabs and newlines included.
  EXPECT_EQ(m_hint->styleSheet(), "\n\t\t\t\t\tQLabel {\n\t\t\t\t\t\tfont-weight: bold;\n\t\t\t\t\t}\n\t\t\t\t");
}

TEST_F(PythonSettingsPage, RemovingSelectsTheFirstRemainingEntry) {
  auto stored = settings({"/a/python3", "/b/python3"}, "/b/python3");
  configure(stored);
  ASSERT_NE(removeButton(), nullptr);
  // Removing the active /b/python3 selects /a/python3, which differs from the configured
  // environment, so the hint shows.
  removeButton()->click();
  EXPECT_EQ(m_combo->currentText(), "/a/python3");
  EXPECT_TRUE(hintShown());
  removeButton()->click();
  EXPECT_EQ(m_combo->count(), 0);
  // With the list empty, the remove button is disabled and the written list is empty but keeps
  // type 1.
  EXPECT_FALSE(removeButton()->isEnabled());

  auto p = written();
  EXPECT_EQ(p.paramText("activeEnvironment"), "");
  // The list is seeded with an entry so the test proves that param() overwrites it.
  std::vector<std::string> list{"x"};
  EXPECT_TRUE(p.param("environments", list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(p.paramType("environments"), 1);
}

TEST_F(PythonSettingsPage, UnknownStoredEnvironmentFallsBackToTheFirstEntry) {
  // The stored active path is not in the list, so the page selects the first entry, writes it as
  // active and shows the hint.
  auto stored = settings({"/a/python3", "/b/python3"}, "/gone/python3");
  configure(stored);
  EXPECT_EQ(m_combo->currentText(), "/a/python3");
  EXPECT_TRUE(hintShown());
  auto p = written();
  EXPECT_EQ(p.paramText("activeEnvironment"), "/a/python3");
  std::vector<std::string> list;
  ASSERT_TRUE(p.param("environments", list));
  EXPECT_EQ(list, (std::vector<std::string>{"/a/python3", "/b/python3"}));
  // The startup script's type 10 must survive the round trip through the page.
  EXPECT_EQ(p.paramType("startupScript"), 10);
}

TEST_F(PythonSettingsPage, EmptyFirstConfigurationLeavesTheInitialEnvironmentToTheNext) {
  auto first = settings({"/a/python3"}, "");
  // An empty active environment does not fix the value the hint compares against. The next
  // configuration, with /a/python3, does fix it, so a later /b/python3 shows the hint.
  configure(first);
  EXPECT_TRUE(hintShown());
  auto second = settings({"/a/python3", "/b/python3"}, "/a/python3");
  configure(second);
  EXPECT_EQ(m_combo->currentText(), "/a/python3");
  EXPECT_FALSE(hintShown());
  auto third = settings({"/a/python3", "/b/python3"}, "/b/python3");
  configure(third);
  EXPECT_TRUE(hintShown());
  // Configuring with null must not crash.
  m_page->configure(nullptr);
}

TEST(ActiveEnvironmentControl, AddAppendsTheChosenFileEvenTwice) {
  application();
  ActiveEnvironmentControl control("activeEnvironment");
  std::unique_ptr<QWidget> row(control.widget());
  std::vector<std::string> announced;
  control.activeEnvironmentChanged.connect([&](std::string const& text) { announced.push_back(text); });
  QString answer = "/opt/python3";
  QString title, filter;
  // The injected chooser stands in for the file dialog. It checks that it is parented to the row
  // with no start folder, and it records the title and filter.
  control.setFileChooser([&](QWidget* parent, QString const& t, QString const& dir, QString const& f) {
    EXPECT_EQ(parent, row.get());
    EXPECT_TRUE(dir.isEmpty());
    title = t;
    filter = f;
    return answer;
  });
  auto buttons = row->findChildren<QToolButton*>();
  ASSERT_EQ(buttons.size(), 2);
  EXPECT_FALSE(buttons[1]->isEnabled());
  EXPECT_FALSE(buttons[0]->icon().isNull());

  buttons[0]->click();
  // Choosing the same file twice appends it twice. The latest pick becomes active and is
  // announced.
  buttons[0]->click();
  EXPECT_EQ(title, "Select Python Interpreter");
  EXPECT_EQ(filter, "Python Interpreter (python*);;Shared libraries (*.so*);;All Files (*)");
  EXPECT_EQ(control.environments(), (std::vector<std::string>{"/opt/python3", "/opt/python3"}));
  EXPECT_EQ(control.activeEnvironment(), "/opt/python3");
  EXPECT_TRUE(buttons[1]->isEnabled());
  ASSERT_FALSE(announced.empty());
  EXPECT_EQ(announced.back(), "/opt/python3");

  // An empty answer counts as cancelled and leaves the list at two entries.
  answer.clear();  // cancelled
  buttons[0]->click();
  EXPECT_EQ(control.environments().size(), 2u);

  Properties p;
  control.retrieveValue(&p);
  EXPECT_EQ(p.paramText("activeEnvironment"), "/opt/python3");
}

}  // namespace
}  // namespace Valdoran
