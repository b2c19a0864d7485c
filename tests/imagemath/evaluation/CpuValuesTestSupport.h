#pragma once

// The fixture of the CPU values tests, which are spread over sources by topic
// (CpuValues*Test.cpp): each tree they evaluate inlines the CPU loop for every
// instruction set, and one source holding them all compiled for minutes.

#include "tests/imagemath/support/ExprFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace Valdoran::ImageMath::Test {

float const nanf = std::numeric_limits<float>::quiet_NaN();
float const inff = std::numeric_limits<float>::infinity();

/// Values computed on the CPU (the GPU evaluator is switched off).
class CpuValuesTest : public ::testing::Test {
 protected:
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
};

}  // namespace Valdoran::ImageMath::Test
