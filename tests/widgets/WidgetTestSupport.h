#pragma once

#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QObject>
#include <QSpinBox>
#include <QString>

#include <string>
#include <vector>

namespace Valdoran::Test {

/// The one descendant of `parent` of type W named `name`, or null (with a
/// test failure) when there is none or more than one.
template <typename W>
W* childNamed(QObject const& parent, QString const& name) {
  auto const found = parent.findChildren<W*>(name);
  EXPECT_EQ(found.size(), 1) << "widgets named " << name.toStdString();
  return found.size() == 1 ? found.front() : nullptr;
}

/// What a form promises about one spin box: range, step, decimals (0 for an
/// integer box), suffix and the value it shows.
struct ExpectedSpinBox {
  char const* name;
  double minimum;
  double maximum;
  double step;
  int decimals;
  char const* suffix;
  double value;
};

inline void expectSpinBox(QObject const& form, ExpectedSpinBox const& expected) {
  SCOPED_TRACE(expected.name);
  if (expected.decimals == 0) {
    auto* box = childNamed<QSpinBox>(form, expected.name);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->minimum(), expected.minimum);
    EXPECT_EQ(box->maximum(), expected.maximum);
    EXPECT_EQ(box->singleStep(), expected.step);
    EXPECT_EQ(box->suffix(), QString::fromUtf8(expected.suffix));
    EXPECT_EQ(box->value(), expected.value);
  } else {
    auto* box = childNamed<QDoubleSpinBox>(form, expected.name);
    ASSERT_TRUE(box);
    EXPECT_DOUBLE_EQ(box->minimum(), expected.minimum);
    EXPECT_DOUBLE_EQ(box->maximum(), expected.maximum);
    EXPECT_DOUBLE_EQ(box->singleStep(), expected.step);
    EXPECT_EQ(box->decimals(), expected.decimals);
    EXPECT_EQ(box->suffix(), QString::fromUtf8(expected.suffix));
    EXPECT_DOUBLE_EQ(box->value(), expected.value);
  }
}

/// Records every value a signal carries.
template <typename T>
struct Emissions {
  std::vector<T> values;
  void operator()(T const& value) { values.push_back(value); }
  std::size_t count() const { return values.size(); }
  T const& last() const { return values.back(); }
};

/// Fixture base for widget tests: the Qt application exists, and widgets
/// whose deletion was deferred are gone after each test.
class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override { qtApplication(); }
  void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

}  // namespace Valdoran::Test
