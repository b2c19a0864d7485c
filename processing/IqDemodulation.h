#pragma once

#include "host/algorithm/ImageResamplingAlgorithm.h"
#include "host/gl/GlConvolutionFilter.h"
#include "host/image/SharedImage.h"

#include <memory>
#include <optional>

namespace Valdoran::US {

/// Turns a one-channel radio-frequency image, fast time along its second
/// axis, into a two-channel IQ image (in-phase, quadrature) in three stages:
/// the signal is mixed down with 2 e^(-j 2 pi f0 t) through the expression
/// engine, low-pass filtered along fast time by the host's convolution
/// filter (a Hamming-windowed sinc cut off at f0 times the cutoff factor)
/// and decimated along fast time by the host's resampler, which keeps every
/// d-th sample from the first, ceil(n / d) of them, at d times the spacing.
/// The stages run in OpenGL where the expression engine takes the mixing,
/// on the CPU otherwise; either way the result matches the GPU demodulator's
/// within single-precision rounding. Frequencies may be in any unit shared
/// by fs and f0: only f0 / fs matters.
///
/// Invalid input samples (those the image's mask marks, and NaN in
/// floating-point images) enter the low-pass as zeros, so that they do not
/// spread into their valid neighbours, and are the only invalid samples of
/// the result: NaN, or -32768 in 16-bit results. A masked input gives a
/// result masked by that value.
///
/// The filter, the resampler and the mixing signal (one column as long as
/// the image's height) are kept and rebuilt only when fs, f0, the cutoff
/// factor, the tap count or the image's height change. `demodulate` is const
/// but rebuilds them without a lock: calls on one object must not overlap.
class IqDemodulation {
 public:
  IqDemodulation();
  ~IqDemodulation();
  IqDemodulation(IqDemodulation const&) = delete;
  IqDemodulation& operator=(IqDemodulation const&) = delete;

  /// The IQ image of `image`'s channel 0, demodulated at f0 and decimated by
  /// `decimation`. The result keeps the input's extents except ceil(height /
  /// decimation) rows at decimation times the row spacing; its pixels are
  /// the input's type for float, half-float and signed 16-bit input (16-bit
  /// values rounded half away from zero and limited), float otherwise, since
  /// IQ values are signed. Throws std::invalid_argument "Decimation factor
  /// must be positive" for a decimation below 1 and passes on the filter
  /// design's refusal of an even tap count, keeping the previous cache.
  /// Null when the filter or the resampler could not run (they log why).
  std::shared_ptr<SharedImage> demodulate(SharedImage const& image, double fs, double f0, int decimation,
                                          double cutoffFactor, int numTaps) const;

  /// The cached stages; null before the first `demodulate`.
  GlConvolutionFilter const* filter() const { return m_cache ? m_cache->filter.get() : nullptr; }
  ImageResamplingAlgorithm const* resampler() const { return m_cache ? m_cache->resampler.get() : nullptr; }
  SharedImage const* mixingSignal() const { return m_cache ? m_cache->mixingSignal.get() : nullptr; }

 private:
  /// Everything that depends on the filter and signal settings.
  struct CachedSignals {
    std::unique_ptr<GlConvolutionFilter> filter;
    std::unique_ptr<ImageResamplingAlgorithm> resampler;
    /// Two float channels, one column of `length` samples along the second axis.
    std::unique_ptr<SharedImage> mixingSignal;
    int numTaps = 0;
    double fs = 0.0;
    double f0 = 0.0;
    double cutoffFactor = 0.0;
  };

  void updateCachedSignals(int length, double fs, double f0, double cutoffFactor, int numTaps) const;
  std::shared_ptr<SharedImage> mix(SharedImage const& image) const;

  mutable std::optional<CachedSignals> m_cache;
};

}  // namespace Valdoran::US
