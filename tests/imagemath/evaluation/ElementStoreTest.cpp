/*
 * Tests how ElementStore converts between double values and stored elements. Integer stores round
 * halves away from zero and keep the low bits of a 32-bit integer, or of a 64-bit one for unsigned
 * int, with no clamping. Float stores round to nearest. A randomized test checks every integer
 * store against the truncating conversion of std::round, and the last test covers reading and
 * storing with and without the raw flag.
 */
#include "imagemath/evaluation/ElementStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace Valdoran::ImageMath::internal {
namespace {

double const nan = std::numeric_limits<double>::quiet_NaN();
double const inf = std::numeric_limits<double>::infinity();

// Worked: 255.5 rounds to 256, whose low byte is 0; -0.5 rounds to -1, stored as 255; 300 keeps
// 300 - 256 = 44. NaN, infinity, 3e9 and 1e10 all give 0, the low byte of the minimum int the next
// test expects for them.
TEST(ElementStoreTest, UnsignedBytesRoundHalfAwayAndWrapWithoutClamping) {
  struct Case {
    double value;
    unsigned char stored;
  };
  for (auto const& c : {Case{254.5, 255}, Case{255.5, 0}, Case{-0.4, 0}, Case{-0.5, 255}, Case{-1.0, 255},
                        Case{256.0, 0}, Case{300.0, 44}, Case{nan, 0}, Case{inf, 0}, Case{3e9, 0}, Case{1e10, 0},
                        Case{153.4, 153}, Case{1.0, 1}})
    EXPECT_EQ(storeElement<unsigned char>(c.value), c.stored) << c.value;
}

// 32768 and 128 wrap to the minimum of short and char. Out-of-range magnitudes, NaN and -inf all
// become the minimum int, so only exact in-range values such as -2147483648 and 2147483647 keep
// their value.
TEST(ElementStoreTest, SignedAndWiderIntegersKeepTheLowBitsOfThe32BitInteger) {
  EXPECT_EQ(storeElement<short>(32768.0), -32768);
  EXPECT_EQ(storeElement<short>(nan), 0);
  EXPECT_EQ(storeElement<char>(128.0), -128);
  EXPECT_EQ(storeElement<unsigned short>(-1.0), 65535);
  EXPECT_EQ(storeElement<int>(2.5), 3);
  EXPECT_EQ(storeElement<int>(-2.5), -3);
  EXPECT_EQ(storeElement<int>(3e9), std::numeric_limits<int>::min());
  EXPECT_EQ(storeElement<int>(nan), std::numeric_limits<int>::min());
  EXPECT_EQ(storeElement<int>(-inf), std::numeric_limits<int>::min());
  EXPECT_EQ(storeElement<int>(-2147483648.0), std::numeric_limits<int>::min());
  EXPECT_EQ(storeElement<int>(2147483647.0), std::numeric_limits<int>::max());
}

// -1 becomes the 64-bit -1, whose low 32 bits are 4294967295; 2^32 leaves low bits 0; 1e30, beyond
// the 64-bit range, and NaN give 0.
TEST(ElementStoreTest, UnsignedIntsGoThroughA64BitInteger) {
  EXPECT_EQ(storeElement<unsigned int>(-1.0), 4294967295u);
  EXPECT_EQ(storeElement<unsigned int>(4294967296.0), 0u);
  EXPECT_EQ(storeElement<unsigned int>(4294967295.0), 4294967295u);
  EXPECT_EQ(storeElement<unsigned int>(nan), 0u);
  EXPECT_EQ(storeElement<unsigned int>(3e9), 3000000000u);
  EXPECT_EQ(storeElement<unsigned int>(1e30), 0u);
}

TEST(ElementStoreTest, FloatsRoundToNearestAndOverflowToInfinity) {
  EXPECT_EQ(storeElement<float>(0.1), 0.1f);
  EXPECT_TRUE(std::isnan(storeElement<float>(nan)));
  EXPECT_EQ(storeElement<float>(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(storeElement<float>(-1e39), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(storeElement<float>(3.4028235e38), std::numeric_limits<float>::max());
  EXPECT_EQ(storeElement<double>(0.1), 0.1);
}

TEST(ElementStoreTest, IntegerStoresAreTheProcessorsConversionOfTheRoundedValue) {
  // The stores select among values computed without undefined behaviour;
  // they give what the truncating conversion of std::round gives, for any
  // double: edges, halves, out-of-range magnitudes and arbitrary bit patterns.
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 0.49999999999999994, -0.49999999999999994,
                                2147483647.0, 2147483647.5, -2147483648.0, -2147483648.5, -2147483647.5,
                                4503599627370495.5, 4503599627370497.0, 9223372036854775807.0, -9223372036854775808.0,
                                1e300, -1e300, nan, -nan, inf, -inf, std::numeric_limits<double>::denorm_min()};
  // The fixed seed gives the same 400000 extra values on every run. The first of each pair is any
  // bit pattern, NaNs included; the second is a multiple of 1/4096 plus 0.5, so many fall on
  // halves.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t const bits = random();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
    values.push_back(static_cast<double>(static_cast<std::int64_t>(bits)) / 4096.0 + 0.5);
  }
  for (double v : values) {
    std::int32_t const expected = toInt32(std::round(v));
    ASSERT_EQ(storeElement<int>(v), expected) << v;
    ASSERT_EQ(storeElement<unsigned char>(v), static_cast<unsigned char>(expected)) << v;
    ASSERT_EQ(storeElement<short>(v), static_cast<short>(static_cast<std::uint16_t>(expected))) << v;
    // Unsigned int is checked against the 64-bit conversion, the integer it goes through.
    ASSERT_EQ(storeElement<unsigned int>(v), static_cast<unsigned int>(static_cast<std::uint64_t>(toInt64(std::round(v)))))
        << v;
  }
}

// The raw flag passes elements unchanged, and a raw read keeps 4294967295 exact in double.
// Otherwise the expected values are 30 / 2 - 10 = 5 on reading and (1.5 + 1) * 2 = 5 on storing.
TEST(ElementStoreTest, ReadAndStoreApplyShiftAndScaleUnlessRaw) {
  EXPECT_EQ(readElement<short>(30, false, 2.0, 10.0), 5.0);
  EXPECT_EQ(readElement<short>(30, true, 2.0, 10.0), 30.0);
  EXPECT_EQ(readElement<unsigned int>(4294967295u, true, 1.0, 0.0), 4294967295.0);
  EXPECT_EQ(storeValue<float>(1.5, false, 1.0, 2.0), 5.0f);
  EXPECT_EQ(storeValue<float>(1.5, true, 1.0, 2.0), 1.5f);
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
