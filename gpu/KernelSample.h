#pragma once

#include <cuda_runtime.h>

#include <math.h>

/// Conversions between image elements and the single-precision sums of the
/// signal-processing kernels. They run in device code and, without a device,
/// on the CPU; both give the same bits: every operation is spelled out, so
/// that no compiler fuses or reorders it on one side only.
namespace Valdoran::US::GPU {

/// Range of the integer element types: the lowest and highest element, and
/// the same as floats. For the 32-bit types the float bounds are 2^31 (2^32)
/// and -2^31, the nearest floats; any float strictly inside converts exactly.
template <typename T, long long Lowest, long long Highest>
struct IntegerRange {
  __host__ __device__ static constexpr T lowest() { return static_cast<T>(Lowest); }
  __host__ __device__ static constexpr T highest() { return static_cast<T>(Highest); }
  __host__ __device__ static constexpr float lowestAsFloat() { return static_cast<float>(Lowest); }
  __host__ __device__ static constexpr float highestAsFloat() { return static_cast<float>(Highest); }
};

template <typename T>
struct ElementRange;
template <>
struct ElementRange<char> : IntegerRange<char, -128, 127> {};
template <>
struct ElementRange<unsigned char> : IntegerRange<unsigned char, 0, 255> {};
template <>
struct ElementRange<short> : IntegerRange<short, -32768, 32767> {};
template <>
struct ElementRange<unsigned short> : IntegerRange<unsigned short, 0, 65535> {};
template <>
struct ElementRange<int> : IntegerRange<int, -2147483648LL, 2147483647LL> {};
template <>
struct ElementRange<unsigned int> : IntegerRange<unsigned int, 0, 4294967295LL> {};

/// An element as float: 8- and 16-bit values exactly, 32-bit integers rounded
/// to nearest (as the device's default conversion does).
template <typename T>
__host__ __device__ inline float sampleToFloat(T value) {
  return static_cast<float>(value);
}

/// The product a*b rounded to float on its own, never fused into a later
/// addition.
__host__ __device__ inline float multiplyRounded(float a, float b) {
#ifdef __CUDA_ARCH__
  return __fmul_rn(a, b);
#else
  return a * b;
#endif
}

/// a*b + c with one rounding, the same on device and host.
__host__ __device__ inline float fusedMultiplyAdd(float a, float b, float c) { return fmaf(a, b, c); }

/// Stores a float sum in an element. Floats are stored unchanged. Integers are
/// rounded half away from zero (0.5 with the value's sign added, then
/// truncated) and limited to the element type's range; NaN gives the type's
/// lowest value. For signed 16-bit elements that is -32768 .. 32767.
template <typename T>
__host__ __device__ inline T storeFromFloat(float value) {
  using Range = ElementRange<T>;
  if (value != value) return Range::lowest();
  float const rounded = value < 0.0f ? value - 0.5f : value + 0.5f;
  if (rounded <= Range::lowestAsFloat()) return Range::lowest();
  if (rounded >= Range::highestAsFloat()) return Range::highest();
  return static_cast<T>(rounded);
}

template <>
__host__ __device__ inline float storeFromFloat<float>(float value) {
  return value;
}

}  // namespace Valdoran::US::GPU
