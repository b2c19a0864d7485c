/*
 * Checks the FIR filter and sinusoid builders of the signal-processing helpers. createFirFilter
 * returns Hamming-windowed ideal taps as a one-channel float image laid along a chosen axis, and
 * it builds high- and band-pass filters as differences of low-passes. Its argument checks are
 * verified through the text of the invalid_argument it throws. The sinusoid tests check sample
 * values, channel layout, spacing, the conjugate for negative frequencies and the refusal of a
 * zero length.
 */
#include "processing/SignalProcessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Valdoran::US::Signal {
namespace {

// Copies an image's elements in memory order, which is the tap order for one-dimensional filters.
std::vector<float> elements(TypedImage<float> const& image) {
  return std::vector<float>(image.pointer(), image.pointer() + image.size());
}

// Runs f and returns the invalid_argument message, or "no exception" if nothing is thrown; other
// exception types propagate and fail the test.
std::string invalidArgumentText(std::function<void()> const& f) {
  try {
    f();
  } catch (std::invalid_argument const& e) {
    return e.what();
  }
  return "no exception";
}

struct SingleTapCase {
  FilterType type;
  float expected;
};

TEST(FirFilterTest, SingleTapIsTheIdealCentreValue) {
  float const fs = 10.0f, f1 = 1.0f, f2 = 3.0f;
  // With fs 10, f1 1 and f2 3, the low-pass keeps 2 * 3 / 10 = 0.6, the high-pass 1 - 0.2 = 0.8
  // and the band-pass 0.4, since a one-tap window leaves the centre value unchanged.
  for (auto const& c : {SingleTapCase{FilterType::Lowpass, 2.0f * f2 / fs},
                        SingleTapCase{FilterType::Highpass, 1.0f - 2.0f * f1 / fs},
                        SingleTapCase{FilterType::Bandpass, 2.0f * (f2 - f1) / fs}}) {
    auto taps = createFirFilter(c.type, fs, f1, f2, 1, 0);
    ASSERT_EQ(taps.size(), 1u);
    EXPECT_NEAR(taps.pointer()[0], c.expected, 1e-7f) << static_cast<int>(c.type);
  }
}

TEST(FirFilterTest, RefusesEvenAndNonPositiveLengthsWithTheLengthInTheText) {
  // Zero and -2 are reported as even rather than non-positive, so the evenness check comes first,
  // and only odd negative lengths reach the positivity message.
  for (int length : {0, 2, 50, -2})
    EXPECT_EQ(invalidArgumentText([&] { createFirFilter(FilterType::Lowpass, 10.0f, 0.0f, 1.0f, length, 0); }),
              "Even filter length is not supported. Given length: " + std::to_string(length));
  for (int length : {-1, -3})
    EXPECT_EQ(invalidArgumentText([&] { createFirFilter(FilterType::Bandpass, 10.0f, 1.0f, 2.0f, length, 0); }),
              "Filter length must be positive. Given length: " + std::to_string(length));
}

TEST(FirFilterTest, RefusesUnknownFilterTypesAndAxes) {
  EXPECT_EQ(invalidArgumentText([] { createFirFilter(static_cast<FilterType>(7), 10.0f, 1.0f, 2.0f, 11, 0); }),
            "Unknown filter type");
  EXPECT_EQ(invalidArgumentText([] { createFirFilter(FilterType::Lowpass, 10.0f, 1.0f, 2.0f, 11, 3); }),
            "Invalid axis");
  EXPECT_EQ(invalidArgumentText([] { sinusoidComplex(10.0f, 1.0f, 8, 1.0f, 0.0f, -1); }), "Invalid axis");
}

TEST(FirFilterTest, QuarterBandLowpassHasZeroEvenOffsetsAndHammingEnds) {
  // fs 4 and a cutoff of 1 give the ratio 0.25: the centre tap is 2 * 0.25 = 0.5, and sin(pi t /
  // 2) vanishes at every even offset t.
  auto taps = createFirFilter(FilterType::Lowpass, 4.0f, 0.0f, 1.0f, 101, 0);
  TypedImage<float> ideal(taps.descriptor());
  idealLowpass(0.25, ideal);
  auto windowed = elements(taps);
  auto raw = elements(ideal);
  ASSERT_EQ(windowed.size(), 101u);
  EXPECT_FLOAT_EQ(windowed[50], 0.5f);
  EXPECT_FLOAT_EQ(raw[50], 0.5f);
  for (int offset = 2; offset <= 50; offset += 2) {
    EXPECT_NEAR(raw[50 + offset], 0.0f, 1e-7f) << offset;
    EXPECT_NEAR(windowed[50 - offset], 0.0f, 1e-7f) << offset;
  }
  // The Hamming weight at both ends is 0.54 - 0.46 = 0.08.
  EXPECT_NEAR(windowed[0], raw[0] * 0.08f, 1e-8f);
  EXPECT_NEAR(windowed[100], raw[100] * 0.08f, 1e-8f);
  // Odd offsets follow sin(pi t / 2) / (pi t) before windowing.
  EXPECT_NEAR(raw[51], 1.0 / 3.14159265358979, 1e-7);
  // Offset 3 gives sin(3 pi / 2) / (3 pi) = -1 / (3 pi).
  EXPECT_NEAR(raw[53], -1.0 / (3.0 * 3.14159265358979), 1e-7);
  // Symmetric taps.
  for (int i = 0; i < 50; ++i) EXPECT_FLOAT_EQ(windowed[i], windowed[100 - i]) << i;
}

TEST(FirFilterTest, HighAndBandPassAreDifferencesOfLowPasses) {
  float const fs = 40e6f, f1 = 2e6f, f2 = 7e6f;
  int const n = 31;
  auto low1 = elements(createFirFilter(FilterType::Lowpass, fs, 0.0f, f1, n, 0));
  auto low2 = elements(createFirFilter(FilterType::Lowpass, fs, 0.0f, f2, n, 0));
  auto high = elements(createFirFilter(FilterType::Highpass, fs, f1, f2, n, 0));
  auto band = elements(createFirFilter(FilterType::Bandpass, fs, f1, f2, n, 0));
  for (int i = 0; i < n; ++i) {
    // Offset 15 is the centre of 31 taps, where the high-pass adds the unit impulse.
    float const delta = i == n / 2 ? 1.0f : 0.0f;
    EXPECT_NEAR(high[i], delta - low1[i], 1e-6f) << i;
    EXPECT_NEAR(band[i], low2[i] - low1[i], 1e-6f) << i;
  }
  // Equal edges cancel exactly, giving all-zero taps.
  auto flat = elements(createFirFilter(FilterType::Bandpass, fs, f1, f1, n, 0));
  for (float v : flat) EXPECT_EQ(v, 0.0f);
}

TEST(FirFilterTest, LaysTheTapsAlongTheChosenAxisWithTheSamplingPeriodAsSpacing) {
  for (int dim = 0; dim < 3; ++dim) {
    auto taps = createFirFilter(FilterType::Lowpass, 100.0f, 0.0f, 3.5f, 101, dim);
    auto const& d = taps.descriptor();
    Eigen::Vector3i expectedSize(1, 1, 1);
    expectedSize[dim] = 101;
    EXPECT_EQ(d.dimensions(), expectedSize);
    EXPECT_EQ(d.channels(), 1);
    EXPECT_EQ(d.pixelType(), PixelType::Float);
    for (int axis = 0; axis < 3; ++axis)
      EXPECT_DOUBLE_EQ(d.spacing()[axis], axis == dim ? 1.0 / 100.0 : 1.0) << dim << " " << axis;
    // The centre tap is 2 * 3.5 / 100 = 0.07, with the ratio taken in float first.
    EXPECT_FLOAT_EQ(taps.pointer()[50], static_cast<float>(2.0 * static_cast<double>(3.5f / 100.0f)));
  }
}

TEST(FirFilterTest, SingleElementWindowKeepsItsValue) {
  TypedImage<float> one(ImageDescriptor(PixelType::Float, Eigen::Vector3i(1, 1, 1)));
  one.pointer()[0] = 3.0f;
  applyHammingWindow(one);
  EXPECT_EQ(one.pointer()[0], 3.0f);
}

TEST(SinusoidTest, ComplexQuarterRateRotation) {
  // fs 4 and f 1 advance a quarter turn per sample: 2, 2i, -2, -2i across the real and imaginary
  // channels.
  auto s = sinusoidComplex(4.0f, 1.0f, 4, 2.0f, 0.0f, 0);
  ASSERT_EQ(s.descriptor().channels(), 2);
  std::vector<float> const re{2, 0, -2, 0}, im{0, 2, 0, -2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(s.at(i, 0, 0, 0), re[i], 1e-6f) << i;
    EXPECT_NEAR(s.at(i, 0, 0, 1), im[i], 1e-6f) << i;
  }
  // A negative frequency gives the complex conjugate.
  auto conj = sinusoidComplex(4.0f, -1.0f, 4, 2.0f, 0.0f, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(conj.at(i, 0, 0, 0), s.at(i, 0, 0, 0));
    EXPECT_EQ(conj.at(i, 0, 0, 1), -s.at(i, 0, 0, 1));
  }
}

TEST(SinusoidTest, SamplesAreCosineAndSineOfTheSinglePrecisionPhase) {
  float const fs = 40e6f, f = -5.3e6f, amplitude = 1.5f, phase = 0.25f;
  auto s = sinusoidComplex(fs, f, 500, amplitude, phase, 1);
  EXPECT_EQ(s.descriptor().dimensions(), Eigen::Vector3i(1, 500, 1));
  for (int i = 0; i < 500; i += 7) {
    // Exact equality holds only if the phase is built in float in this order, with cos and sin
    // then taken in double.
    float const step = (f + f) * 3.1415927f;
    float const x = static_cast<float>(i) / fs * step + phase;
    EXPECT_EQ(s.at(0, i, 0, 0), static_cast<float>(amplitude * std::cos(static_cast<double>(x)))) << i;
    EXPECT_EQ(s.at(0, i, 0, 1), static_cast<float>(amplitude * std::sin(static_cast<double>(x)))) << i;
  }
}

TEST(SinusoidTest, SpacingSitsOnTheFirstAxisWhateverTheSampleAxis) {
  for (int dim = 0; dim < 3; ++dim) {
    auto s = sinusoidReal(8.0f, 1.0f, 16, 1.0f, 0.0f, dim);
    EXPECT_EQ(s.descriptor().dimensions()[dim], 16);
    // The spacing 1/fs = 0.125 stays on the first axis whatever axis holds the samples.
    EXPECT_EQ(s.descriptor().spacing(), Eigen::Vector3d(0.125, 1.0, 1.0));
  }
}

TEST(SinusoidTest, RealWithThreeQuarterTurnPhaseStartsAtZeroAndRises) {
  // The phase 4.712389 is about 3 pi / 2, and the values match a cosine, since cos(x + 3 pi / 2) =
  // sin(x). That starts at 0 and rises as long as x, at most 2 pi * 2 * 9 / 100 = 1.13 rad, stays
  // below pi / 2.
  auto s = sinusoidReal(100.0f, 2.0f, 10, 3.0f, 4.712389f, 0);
  EXPECT_NEAR(s.pointer()[0], 0.0f, 1e-5f);
  for (int i = 1; i < 10; ++i) EXPECT_GT(s.pointer()[i], s.pointer()[i - 1]) << i;
  EXPECT_NEAR(s.pointer()[5], 3.0 * std::sin(2.0 * 3.14159265358979 * 2.0 * 5.0 / 100.0), 1e-5);
}

TEST(SinusoidTest, NonPositiveLengthIsRefusedByTheImage) {
  // A zero length throws invalid_argument.
  EXPECT_THROW(sinusoidReal(8.0f, 1.0f, 0, 1.0f, 0.0f, 0), std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::US::Signal
