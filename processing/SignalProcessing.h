#pragma once

#include "host/image/TypedImage.h"

#include <cstdint>

/// The plugin's small signal-design toolbox: windowed-sinc FIR filters and
/// sampled sinusoids. Every result is a CPU float image laid along one chosen
/// image axis `dim` (0, 1 or 2), with size 1 on the two other axes.
///
/// Frequencies may be given in any unit shared by the sampling frequency and
/// the other frequencies: only their ratios enter the sample values. The
/// reciprocal of the sampling frequency becomes an image spacing, so it is in
/// the caller's time unit.
///
/// The functions keep no state and may run on any thread at the same time.
namespace Valdoran::US::Signal {

/// Kind of FIR filter; user-interface labels "Lowpass,Highpass,Bandpass".
enum class FilterType : std::int32_t { Lowpass = 0, Highpass = 1, Bandpass = 2 };

/// The Hamming-windowed ideal response of the requested kind: the low-pass
/// uses the upper band edge f2, the high-pass the lower band edge f1, the
/// band-pass both. One channel, `length` taps along axis `dim`, spacing 1/fs
/// along it and 1 elsewhere.
///
/// Throws std::invalid_argument for an even length ("Even filter length is
/// not supported. Given length: <length>"), for a negative length, an axis
/// outside 0 to 2 and an unknown filter type ("Unknown filter type"); nothing
/// is allocated then.
TypedImage<float> createFirFilter(FilterType type, float fs, float f1, float f2, int length, int dim);

/// Overwrite every element (by linear index) with the ideal, unwindowed
/// impulse response for normalised edge frequencies (cycles per sample).
/// An image without elements is left alone.
void idealLowpass(double fc, TypedImage<float>& taps);
void idealHighpass(double fc, TypedImage<float>& taps);
void idealBandpass(double fLow, double fHigh, TypedImage<float>& taps);

/// Multiplies every element in place by the symmetric Hamming window
/// 0.54 + 0.46 cos(pi k / H), k = -H..H, H = (N - 1) / 2: weight 1 at the
/// centre and 0.08 at both ends. A single element keeps weight 1.
void applyHammingWindow(TypedImage<float>& taps);

/// amplitude * cos(2 pi f i / fs + phase) for i = 0 .. length-1, one channel.
/// The spacing is (1/fs, 1, 1) whichever axis holds the samples.
TypedImage<float> sinusoidReal(float fs, float f, int length, float amplitude, float phase, int dim);

/// amplitude * e^(j (2 pi f i / fs + phase)): channel 0 the real part,
/// channel 1 the imaginary part. A negative f rotates the other way.
TypedImage<float> sinusoidComplex(float fs, float f, int length, float amplitude, float phase, int dim);

}  // namespace Valdoran::US::Signal
