#pragma once

#include "host/image/SharedImage.h"

#include <memory>

namespace Valdoran::US::GPU {

/// Number of samples left of `n` when every `d`-th is kept: n / d rounded up.
int getDecimatedLength(int n, int d);

/// Turns radio-frequency data into complex baseband (IQ) data on the GPU
/// (without a device, by the same kernel body on the CPU) in one pass: along
/// one axis it mixes every sample with 2 e^(-j 2 pi f0 t), low-pass filters
/// the product with a Hamming-windowed sinc cut off at f0 times the cutoff
/// factor and keeps every d-th output sample.
///
/// The taps and the mixing signal stay on the device between calls and are
/// rebuilt only when a parameter or the signal length changes. `demodulate`
/// is const but rebuilds that cache without a lock: calls on one object must
/// not overlap.
class IqDemodulation {
 public:
  IqDemodulation();
  IqDemodulation(IqDemodulation&& other) noexcept;
  IqDemodulation& operator=(IqDemodulation&& other) noexcept;
  ~IqDemodulation();

  IqDemodulation(IqDemodulation const&) = delete;
  IqDemodulation& operator=(IqDemodulation const&) = delete;

  /// The two-channel (I, Q) image of a one-channel image, demodulated along
  /// `axis` at f0 (fs and f0 in one unit; only f0/fs matters) and decimated
  /// by `decimation`: a copy of `image` holding a new device buffer with the
  /// input's descriptor except two channels, ceil(n / decimation) samples
  /// along the axis and the spacing along it times the decimation. Float and
  /// half-float input give float output; signed 16-bit input gives 16-bit
  /// output rounded half away from zero and limited to -32768 .. 32767.
  ///
  /// Throws std::invalid_argument "Invalid axis" for an axis outside 0 to 2,
  /// then "Decimation factor must be positive" for a decimation below 1; the
  /// filter design's refusals (an even filter length) pass on and keep the
  /// previous cache. Returns an empty pointer for an input that is not one
  /// channel of signed 16-bit, float or half float, or that has no device
  /// representation. Launch errors are logged, not thrown.
  std::shared_ptr<SharedImage> demodulate(SharedImage const& image, double fs, double f0, int decimation, int axis,
                                          double cutoffFactor, int filterLength) const;

  /// True when the next `demodulate` with these values would design the taps
  /// and mixing signal anew (n is the input's length along the axis).
  bool needsRebuild(int n, int decimation, double fs, double f0, double cutoffFactor, int filterLength) const;

 private:
  struct CachedSignals;

  void updateCachedSignals(int n, int decimation, double fs, double f0, double cutoffFactor, int filterLength) const;

  mutable std::unique_ptr<CachedSignals> m_cache;
};

}  // namespace Valdoran::US::GPU
