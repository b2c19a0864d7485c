#pragma once

#include "acquisition/FrameAcquisition.h"
#include "acquisition/Transducer.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QObject>
#include <QSpinBox>
#include <QString>

#include <cmath>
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

/// The editors' tests' transducer: a linear array of 64 elements at 0.15 mm.
inline US::Transducer const& linear64() {
  static US::Transducer const transducer = US::Transducer::createLinear(64, 0.15);
  return transducer;
}

/// The frame record the editors' tests start from: 2 MHz pulses down to
/// 20 mm, every scan type's settings away from their defaults.
inline US::FrameParameters defaultParameters() {
  US::FrameParameters p;
  p.eventType = 0;
  p.endDepth = 20.0;
  p.pulseFrequency = 2e6;
  p.pulseLength = 2.0;
  p.speedOfSound = 1.54e6;
  p.maxTransmitAperture = 64;
  p.maxReceiveAperture = 64;
  p.receiveSamplingFrequency = 1e7;
  p.focused = {40.0, 0.0, 16};
  p.planeWave = {M_PI / 6, 4, 16};
  p.divergingWave = {10.0, M_PI / 6, 4, 16};
  return p;
}

}  // namespace Valdoran::Test
