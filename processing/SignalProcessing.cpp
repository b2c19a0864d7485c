/*
 * Builds one-dimensional float images along a chosen axis: FIR taps and sampled sinusoids.
 * `createFirFilter` checks the length and type, divides the frequencies by fs, fills in the ideal
 * response of the filter type and then multiplies it by a Hamming window. The sinusoids compute
 * their phase in single precision and write one cosine channel, or interleaved cosine and sine
 * channels.
 */
#include "SignalProcessing.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

namespace Valdoran::US::Signal {
namespace {

constexpr double kPi = 3.14159265358979323846;
// The sinusoids compute their phase in single precision with this constant.
constexpr float kPiFloat = 3.1415927f;

void checkAxis(int dim) {
  if (dim < 0 || dim > 2) throw std::invalid_argument("Invalid axis");
}

/// One-dimensional float image of `length` samples along `dim`.
ImageDescriptor lineDescriptor(int length, int channels, int dim) {
  checkAxis(dim);
  Eigen::Vector3i size(1, 1, 1);
  // Every axis but `dim` has size 1.
  size[dim] = length;
  return ImageDescriptor(PixelType::Float, size, channels);
}

/// Fills every element with `centre` at the centre index and `response(t)`
/// elsewhere, t being the offset from the middle of the image.
template <typename Response>
void fillIdeal(TypedImage<float>& taps, double centre, Response response) {
  auto const n = static_cast<long long>(taps.size());
  if (n < 1) return;
  long long const m = n - 1;
  // For odd n, c equals m / 2, so t is 0 only at the centre, where the response's 0 / 0 is
  // replaced by `centre`; for example, n = 5 gives t = -2, -1, 0, 1, 2.
  long long const c = m / 2;
  float* elements = taps.pointer();
  for (long long i = 0; i < n; ++i) {
    if (i == c) {
      elements[i] = static_cast<float>(centre);
    } else {
      double const t = static_cast<double>(i) - 0.5 * static_cast<double>(m);
      elements[i] = static_cast<float>(response(t));
    }
  }
}

TypedImage<float> sinusoid(float fs, float f, int length, float amplitude, float phase, int dim, int channels) {
  ImageDescriptor descriptor = lineDescriptor(length, channels, dim);
  descriptor.setSpacing(Eigen::Vector3d(1.0 / static_cast<double>(fs), 1.0, 1.0));
  TypedImage<float> image(descriptor);
  float* out = image.pointer();
  // This is 2 pi f, computed in float.
  float const angularStep = (f + f) * kPiFloat;
  for (int i = 0; i < length; ++i) {
    float const time = static_cast<float>(i) / fs;
    float const rotation = time * angularStep;
    float const x = rotation + phase;
    double const a = static_cast<double>(amplitude);
    if (channels == 1) {
      out[i] = static_cast<float>(a * std::cos(static_cast<double>(x)));
    } else {
      // Two channels are interleaved per sample: the cosine first, then the sine.
      out[2 * i] = static_cast<float>(a * std::cos(static_cast<double>(x)));
      out[2 * i + 1] = static_cast<float>(a * std::sin(static_cast<double>(x)));
    }
  }
  return image;
}

}  // namespace

void idealLowpass(double fc, TypedImage<float>& taps) {
  // The centre value 2 fc is the limit of sin(2 pi fc t) / (pi t) at t = 0; with fc in cycles per
  // sample, fc = 0.25 gives 0.5 at the centre and about 0.318 at t = 1.
  fillIdeal(taps, 2.0 * fc, [fc](double t) { return std::sin(2.0 * kPi * fc * t) / (kPi * t); });
}

void idealHighpass(double fc, TypedImage<float>& taps) {
  // This is a unit impulse minus the low-pass.
  fillIdeal(taps, 1.0 - 2.0 * fc, [fc](double t) { return -std::sin(2.0 * kPi * fc * t) / (kPi * t); });
}

void idealBandpass(double fLow, double fHigh, TypedImage<float>& taps) {
  // This is the low-pass at fHigh minus the low-pass at fLow.
  fillIdeal(taps, 2.0 * fHigh - 2.0 * fLow, [fLow, fHigh](double t) {
    return (std::sin(2.0 * kPi * fHigh * t) - std::sin(2.0 * kPi * fLow * t)) / (kPi * t);
  });
}

void applyHammingWindow(TypedImage<float>& taps) {
  auto const n = static_cast<long long>(taps.size());
  if (n < 1) return;
  long long const h = (n - 1) / 2;
  float* elements = taps.pointer();
  for (long long k = -h; k <= h; ++k) {
    // The weight is 1 at the centre and 0.08 at k = plus or minus h; a single tap keeps a weight
    // of 1.
    double const w = h == 0 ? 1.0 : 0.54 + 0.46 * std::cos(kPi * static_cast<double>(k) / static_cast<double>(h));
    float& element = elements[h + k];
    element = static_cast<float>(static_cast<double>(element) * w);
  }
}

TypedImage<float> createFirFilter(FilterType type, float fs, float f1, float f2, int length, int dim) {
  // A negative even length is caught here; a negative odd length is caught by the next check.
  if ((length & 1) == 0)
    throw std::invalid_argument(fmt::format("Even filter length is not supported. Given length: {}", length));
  // Negative odd lengths would otherwise reach the image as a size.
  if (length < 1) throw std::invalid_argument(fmt::format("Filter length must be positive. Given length: {}", length));
  if (type != FilterType::Lowpass && type != FilterType::Highpass && type != FilterType::Bandpass)
    throw std::invalid_argument("Unknown filter type");

  ImageDescriptor descriptor = lineDescriptor(length, 1, dim);
  Eigen::Vector3d spacing(1.0, 1.0, 1.0);
  spacing[dim] = 1.0 / static_cast<double>(fs);
  descriptor.setSpacing(spacing);
  TypedImage<float> taps(descriptor);

  // Frequencies are normalised to cycles per sample in float; for example, 5 MHz at 40 MHz gives
  // 0.125. The low-pass uses only f2 and the high-pass only f1.
  double const w1 = static_cast<double>(f1 / fs);
  double const w2 = static_cast<double>(f2 / fs);
  switch (type) {
    case FilterType::Lowpass: idealLowpass(w2, taps); break;
    case FilterType::Highpass: idealHighpass(w1, taps); break;
    case FilterType::Bandpass: idealBandpass(w1, w2, taps); break;
  }
  applyHammingWindow(taps);
  return taps;
}

TypedImage<float> sinusoidReal(float fs, float f, int length, float amplitude, float phase, int dim) {
  return sinusoid(fs, f, length, amplitude, phase, dim, 1);
}

TypedImage<float> sinusoidComplex(float fs, float f, int length, float amplitude, float phase, int dim) {
  return sinusoid(fs, f, length, amplitude, phase, dim, 2);
}

}  // namespace Valdoran::US::Signal
