#pragma once

// The CPU loop evaluates runs of elements, fusing element-wise nodes into one
// vectorised loop and sharing rows of a single slice among threads; its
// stores are those of evaluating every element on its own through
// `valueAt` and storing it, byte for byte, NaN and integer stores included.
//
// Each tree whose stores are compared compiles the loop once per instruction
// set, with the whole evaluation inlined into each copy: one source holding
// every tree took many minutes to compile. The tests therefore hand their
// groups of trees to sources of their own (RunEvaluation*Cases.cpp), a few
// trees each, declared at the end of this header.

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/cuda/CpuIsa.h"
#include "imagemath/evaluation/AssignLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>
#include <vector>

namespace Valdoran::ImageMath::Test {

/// Input values with zeros of both signs, NaN, infinities, tiny and huge
/// magnitudes, and halves that integer stores round.
inline float inputValue(int x, int y, int z, int c) {
  int const i = ((z * 131 + y) * 517 + x) * 2 + c;
  switch (i % 11) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return -0.0f;
    case 2: return std::numeric_limits<float>::infinity();
    case 3: return 1e-30f * static_cast<float>(i % 7);
    case 4: return 0.5f + static_cast<float>(i % 300);
    case 5: return 3e38f;
    default: return std::sin(0.37f * static_cast<float>(i)) * 40.0f;
  }
}

/// Floats whose bits step through all 2^32 patterns (every exponent, both
/// signs, subnormals, infinities and NaN), after the values whose logarithm
/// is special or lies near zero: zeros, one and its neighbours.
inline float logarithmInput(int x, int y, int, int) {
  float const special[] = {0.0f,
                           -0.0f,
                           1.0f,
                           std::nextafter(1.0f, 2.0f),
                           std::nextafter(1.0f, 0.0f),
                           -1.0f,
                           std::numeric_limits<float>::denorm_min(),
                           std::numeric_limits<float>::min(),
                           std::numeric_limits<float>::max(),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN(),
                           2.0f,
                           0.5f};
  std::uint32_t const i = static_cast<std::uint32_t>(y) * 2048u + static_cast<std::uint32_t>(x);
  if (i < std::size(special)) return special[i];
  std::uint32_t const bits = i * 2053u + 0x9e3779b9u * (i & 1u);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

/// Floats around x: `steps` units in the last place below and above.
inline float stepped(double x, int step) {
  float v = static_cast<float>(x);
  for (; step > 0; --step) v = std::nextafter(v, std::numeric_limits<float>::infinity());
  for (; step < 0; ++step) v = std::nextafter(v, 0.0f);
  return v;
}

/// The input of the default display whose value is k + 1/2 (display
/// (20 log10 x + 50) * 254 / 50 + 1).
inline double displayHalf(int k) { return std::pow(10.0, ((k - 0.5) * 50.0 / 254.0 - 50.0) / 20.0); }

/// Every element of the destination evaluated on its own, then stored as
/// the loop stores it: (w + 0) * 1 into float and double destinations (which
/// turns -0 into +0), w itself into integers.
template <typename E, typename Tree>
std::vector<E> elementByElement(Tree const& tree, ImageDescriptor const& d) {
  auto const typed = internal::convertNode<float>(tree, internal::ConversionContext());
  auto const prepared = internal::prepare(typed);
  std::vector<E> values;
  internal::ElementPosition p;
  for (p.z = 0; p.z < d.slices(); ++p.z)
    for (p.y = 0; p.y < d.height(); ++p.y)
      for (p.x = 0; p.x < d.width(); ++p.x, ++p.pixel)
        for (p.c = 0; p.c < d.channels(); ++p.c, ++p.index)
          values.push_back(internal::storeValue<E>(static_cast<double>(prepared.valueAt(p)), std::is_integral_v<E>, 0.0, 1.0));
  return values;
}

/// The loop's stores of the tree into elements of type E, in every
/// instruction set's build, are those of every element on its own.
template <typename E, typename Tree>
void expectSameStores(Tree const& tree, char const* what) {
  ImageDescriptor const d = tree.imgDesc();
  std::vector<E> const expected = elementByElement<E>(tree, d);
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    auto const result = tree.template evaluateIntoImage<E>(true);
    ASSERT_EQ(result->descriptor().byteSize(), expected.size() * sizeof(E));
    EXPECT_EQ(std::memcmp(result->mem()->data(), expected.data(), expected.size() * sizeof(E)), 0)
        << what << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());
  }
}

class RunEvaluationTest : public ::testing::Test {
 protected:
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
};

/// The log compression's trees (display and decibel values, with and
/// without a mask) over one large slice of two channels.
void expectLogCompressionStores(InLeaf const& in);
/// Minima, maxima, products, quotients, roots and comparisons of the same
/// slice with a second image and with constants.
void expectElementWiseStores(InLeaf const& in, InLeaf const& second);
/// Logarithms of every kind of value, and of quotients whose double values
/// no float holds (`nearOne` lies within 2^-5 of 1), into floats and doubles;
/// the log compression's display values of every kind of value.
void expectLogarithmStores(InLeaf const& in, InLeaf const& nearOne);
/// Scaled logarithms into integers, where a last bit of difference would show
/// at halves.
void expectScaledLogarithmStores(InLeaf const& in);
/// Displays, products and quotients of values within a few float units of
/// the halves that integer stores round.
void expectStoresNearHalves();
/// Chains of sums and products after a logarithm, applied in float as one
/// operation, whose values lie within a few float units of halves.
void expectChainStoresNearHalves();

}  // namespace Valdoran::ImageMath::Test
