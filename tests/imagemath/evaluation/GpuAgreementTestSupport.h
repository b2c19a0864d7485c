#pragma once

// The agreement tests compile both evaluations of every tree they check (its
// OpenGL program, and the CPU loop inlined for every instruction set): they
// are spread over sources (GpuAgreement*Test.cpp) that compile in about a
// minute each. Their fixture is one type in all of them, so that the one
// instantiation of the suite covers the tests of every source.

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/GlTestProgram.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/gl/GlImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace Valdoran::ImageMath::Test {

/// Every catalogued tree evaluated on the GPU (OpenGL on Mesa) and on the CPU
/// gives the same values within the precision of single-precision GPU
/// arithmetic:
/// - decibel values within 1e-3 dB, 8-bit display values within 1,
/// - mixing products within 1e-6 relative,
/// - uniform noise within 1 unit in the last place, Gaussian noise within 1e-4,
/// - values outside a mask exactly (NaN or 0), echo sums in 16 bits within 1.
class GpuAgreementTest : public ::testing::TestWithParam<std::tuple<PixelType, int>> {
 protected:
  void SetUp() override { VALDORAN_REQUIRE_OPENGL(); }

  PixelType type() const { return std::get<0>(GetParam()); }
  int slices() const { return std::get<1>(GetParam()); }

  /// An input of the parameter's pixel type with varied values: integers in
  /// -100 .. 100 (0 .. 200 unsigned), floats in -1.6 .. 1.6 with some zeros and NaNs.
  std::unique_ptr<SharedImage> input(int channels) const {
    auto image = std::make_unique<SharedImage>(ImageDescriptor(type(), {13, 7, slices()}, channels));
    Utils::visitPixelType(
        type(),
        [&](auto tag) {
          using T = decltype(tag);
          fillImage<T>(*image, [](int x, int y, int z, int c) {
            int const k = (x * 37 + y * 101 + z * 53 + c * 11) % 201;
            if constexpr (std::is_floating_point_v<T>) {
              if (k == 17) return std::numeric_limits<T>::quiet_NaN();
              if (k == 23) return T(0);
              // Multiples of 1/64 in -1.6 .. 1.6: exact in half floats too.
              return static_cast<T>((k - 100) / 64.0);
            } else if constexpr (std::is_unsigned_v<T>) {
              return static_cast<T>(k);
            } else {
              return static_cast<T>(k - 100);
            }
          });
        },
        [] {});
    return image;
  }

  /// Evaluates `tree` into a new image of element type R, once on the GPU and
  /// once on the CPU.
  template <typename R, typename Tree>
  std::pair<std::unique_ptr<SharedImage>, std::unique_ptr<SharedImage>> bothWays(Tree const& tree) const {
    auto gpu = tree.template evaluateIntoImage<R>(false);
    EXPECT_TRUE(gpu->template currentRepresentation<GlImage>()) << "not evaluated on the GPU";
    EXPECT_FALSE(gpu->template currentRepresentation<MemImage>());
    internal::GpuEvaluator::CpuOnlyScope cpuOnly;
    auto cpu = tree.template evaluateIntoImage<R>(false);
    return {std::move(gpu), std::move(cpu)};
  }

  template <typename R>
  static void expectClose(SharedImage const& gpu, SharedImage const& cpu, double absolute, double relative) {
    auto const& g = dynamic_cast<TypedImage<R> const&>(*gpu.sharedMem());
    auto const& c = dynamic_cast<TypedImage<R> const&>(*cpu.sharedMem());
    ASSERT_EQ(g.size(), c.size());
    int mismatches = 0;
    for (std::size_t i = 0; i < g.size() && mismatches < 5; ++i) {
      double const a = static_cast<double>(g.pointer()[i]);
      double const b = static_cast<double>(c.pointer()[i]);
      bool const special = std::isnan(a) || std::isnan(b) || std::isinf(a) || std::isinf(b);
      bool const agree = special ? (std::isnan(a) && std::isnan(b)) || a == b
                                 : std::fabs(a - b) <= absolute + relative * std::fabs(b);
      if (!agree) {
        ++mismatches;
        ADD_FAILURE() << "element " << i << ": GPU " << a << ", CPU " << b;
      }
    }
  }

  /// The intensity mask of the input's invalid value (NaN for floats, 0 else).
  std::shared_ptr<Mask> mask() const {
    bool const isFloat = type() == PixelType::Float || type() == PixelType::HalfFloat;
    return std::make_shared<IntensityMask>(type(), isFloat ? std::numeric_limits<float>::quiet_NaN() : 0.0f);
  }
};

}  // namespace Valdoran::ImageMath::Test
