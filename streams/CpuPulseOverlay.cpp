#include "CpuPulseOverlay.h"

#include "PulseLocationTable.h"

#include "host/cuda/CpuIsa.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"
#include "host/image/MemImage.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Valdoran::US {
namespace {

/// Channels of one event that a task takes: enough interleaved columns to
/// keep the adds of one column from waiting for each other.
constexpr int kBlockChannels = 16;
/// Floats added at once: one AVX vector, two SSE ones.
constexpr int kVector = 8;

constexpr int kNoPathHeld = -1;
std::atomic<int> g_heldPath{kNoPathHeld};

int roundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

/// x as a half-precision value, rounded toward zero, magnitudes beyond the
/// largest finite half (65504) limited to it; infinities and NaN stay. This
/// is how Mesa's software rasteriser stores a 16-bit float image, which the
/// CPU path stands in for. Written with selects, so that it vectorises.
inline float truncateToHalf(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  std::uint32_t const magnitude = bits & 0x7FFFFFFFu;
  float const absolute = std::fabs(x);
  // Below the smallest normal half (2^-14) halves lie 2^-24 apart.
  float const subnormal = std::floor(absolute * 0x1p24f) * 0x1p-24f;
  // Normal halves keep 10 of the 23 fraction bits.
  std::uint32_t const normalBits = magnitude & ~0x1FFFu;
  float normal;
  std::memcpy(&normal, &normalBits, sizeof normal);
  float rounded = absolute < 0x1p-14f ? subnormal : normal;
  rounded = magnitude >= 0x47800000u ? 65504.0f : rounded;
  rounded = magnitude >= 0x7F800000u ? absolute : rounded;
  return std::copysign(rounded, x);
}

/// Samples of float frames: sums as they come.
struct FloatSamples {
  using Scratch = float;
  static float load(float sample) { return sample; }
  static float add(float sample, float pulse) { return sample + pulse; }
  static float store(float sample) { return sample; }
};

/// Samples of half-float frames (floats in memory): half values from the
/// first add on. A sample is cut to a half when a pulse reaches it, not when
/// it is read into the scratch, so that samples no pulse reaches keep their
/// values, as they do in the program's texture.
struct HalfSamples {
  using Scratch = float;
  static float load(float sample) { return sample; }
  static float add(float sample, float pulse) { return truncateToHalf(truncateToHalf(sample) + pulse); }
  static float store(float sample) { return sample; }
};

/// Samples of integer frames: every sum rounded half away from zero and
/// limited to the type's range, in float, as the compute program computes
/// it (a NaN sum becomes the lowest value). Types up to 16 bits are exact
/// in float. 32-bit samples wait in a double scratch, which holds them
/// exactly, and become floats when a pulse reaches them: a sample no pulse
/// reaches keeps its own value.
template <typename T>
struct IntegerSamples {
  using Scratch = std::conditional_t<sizeof(T) < 4, float, double>;
  static constexpr float kLowest = static_cast<float>(std::numeric_limits<T>::min());
  // 2^31 or 2^32 for 32-bit types: their largest value, rounded up to a float.
  static constexpr float kHighest = static_cast<float>(std::numeric_limits<T>::max());

  static Scratch load(T sample) { return static_cast<Scratch>(sample); }
  static Scratch add(Scratch sample, float pulse) {
    float const sum = static_cast<float>(sample) + pulse;
    float const rounded = std::copysign(std::floor(std::fabs(sum) + 0.5f), sum);
    // Written as the processor's maximum and minimum take their operands.
    float const raised = rounded > kLowest ? rounded : kLowest;
    return raised < kHighest ? raised : kHighest;
  }
  static T store(Scratch sample) {
    if constexpr (sizeof(T) < 4) {
      return static_cast<T>(sample);
    } else {
      return sample >= static_cast<Scratch>(kHighest) ? std::numeric_limits<T>::max() : static_cast<T>(sample);
    }
  }
};

/// A set of pulses readied for one frame: its waveform cut to the frame's
/// samples (no pulse starts before sample 0), `length` samples, and padded
/// with zeros to whole vectors (whose samples past `length` add nothing).
struct PaddedPulses {
  CpuPulseOverlay::Pulses pulses;
  int length;
  std::vector<float> waveform;
};

/// What every task of one frame reads.
template <typename T>
struct Overlay {
  T* frame;
  int channels;
  int samples;
  /// Floats from one scratch column to the next: the samples, then room for
  /// the part of a padded waveform that reaches past them.
  int stride;
  int blocks;
  PaddedPulses const* sets;
  std::size_t setCount;
};

/// The rows of a set's table for channels first .. first + width - 1 of
/// event k: where each starts and how many entries it lists (all P of a
/// whole table, fewer or none of one cut short).
struct BlockRows {
  std::int32_t const* rows[kBlockChannels];
  int counts[kBlockChannels];
  int fewest = 0;
  int most = 0;

  BlockRows(CpuPulseOverlay::Pulses const& pulses, int k, int first, int width) {
    std::size_t const perChannel = static_cast<std::size_t>(pulses.pulsesPerChannel);
    fewest = k < pulses.events ? pulses.pulsesPerChannel : 0;
    for (int b = 0; b < width; ++b) {
      int const c = first + b;
      std::size_t const start =
          (static_cast<std::size_t>(k) * static_cast<std::size_t>(pulses.channels) + static_cast<std::size_t>(c)) *
          perChannel;
      bool const listed = k < pulses.events && c < pulses.channels && start < pulses.entries;
      rows[b] = listed ? pulses.locations + start : pulses.locations;
      counts[b] = listed ? static_cast<int>(std::min(perChannel, pulses.entries - start)) : 0;
      most = std::max(most, counts[b]);
      fewest = std::min(fewest, counts[b]);
    }
  }
};

/// The samples of the block that some pulse of `set` changes, widened to
/// hold them: from `lowest` to `highest` - 1.
[[gnu::always_inline]] inline void widenToPulses(PaddedPulses const& set, BlockRows const& block, int width, int samples, int& lowest,
                          int& highest) {
  int first = samples;
  int last = -1;
  // Minimum and maximum of selected values, written so that they vectorise
  // (a negative location never raises the maximum above -1).
  for (int b = 0; b < width; ++b) {
    std::int32_t const* const row = block.rows[b];
    for (int p = 0; p < block.counts[b]; ++p) {
      int const s = row[p];
      int const low = s < 0 || s >= samples ? samples : s;
      int const high = s < samples ? s : -1;
      first = low < first ? low : first;
      last = high > last ? high : last;
    }
  }
  if (last < 0) return;
  lowest = std::min(lowest, first);
  highest = std::max(highest, std::min(samples, last + set.length));
}

/// Adds one waveform of `length` samples into a scratch column at its
/// start, a vector at a time: the samples of the last vector past its end
/// stay as they are (an add of zero would round them).
template <typename Samples>
[[gnu::always_inline]] inline void addWaveform(typename Samples::Scratch* __restrict column,
                                               float const* __restrict wave, int length) {
  int const whole = length / kVector * kVector;
  for (int n = 0; n < whole; n += kVector)
    for (int j = 0; j < kVector; ++j) column[n + j] = Samples::add(column[n + j], wave[n + j]);
  if (whole == length) return;
  for (int j = 0; j < kVector; ++j)
    column[whole + j] = whole + j < length ? Samples::add(column[whole + j], wave[whole + j]) : column[whole + j];
}

/// Adds one set of pulses into the scratch columns of a block.
template <typename Samples, typename T>
[[gnu::always_inline]] inline void addPulses(Overlay<T> const& o, PaddedPulses const& set, BlockRows const& block,
                                             int width, typename Samples::Scratch* scratch) {
  float const* const wave = set.waveform.data();
  int const length = set.length;
  std::size_t const stride = static_cast<std::size_t>(o.stride);
  int const samples = o.samples;
  auto addPulse = [&](int b, int p) {
    int const s = block.rows[b][p];
    if (s >= 0 && s < samples) addWaveform<Samples>(scratch + static_cast<std::size_t>(b) * stride + s, wave, length);
  };
  // Pulse p of every channel, then p + 1: the adds into one column are
  // apart by those into the others.
  for (int p = 0; p < block.fewest; ++p)
    for (int b = 0; b < width; ++b) addPulse(b, p);
  for (int p = block.fewest; p < block.most; ++p)
    for (int b = 0; b < width; ++b)
      if (p < block.counts[b]) addPulse(b, p);
}

/// Task `task`: every set of pulses into one block of channels of one event.
/// Only the samples that pulses change go through the scratch.
template <typename Samples, typename T>
[[gnu::always_inline]] inline void overlayBlock(Overlay<T> const& o, int task, typename Samples::Scratch* scratch) {
  int const k = task / o.blocks;
  int const first = (task % o.blocks) * kBlockChannels;
  int const width = std::min(kBlockChannels, o.channels - first);
  int lowest = o.samples;
  int highest = 0;
  for (std::size_t i = 0; i < o.setCount; ++i)
    widenToPulses(o.sets[i], BlockRows(o.sets[i].pulses, k, first, width), width, o.samples, lowest, highest);
  if (lowest >= highest) return;

  std::size_t const stride = static_cast<std::size_t>(o.stride);
  T* const block = o.frame + static_cast<std::size_t>(k) * static_cast<std::size_t>(o.samples) *
                                 static_cast<std::size_t>(o.channels) + first;
  for (int y = lowest; y < highest; ++y) {
    T const* row = block + static_cast<std::size_t>(y) * static_cast<std::size_t>(o.channels);
    for (int b = 0; b < width; ++b) scratch[b * stride + y] = Samples::load(row[b]);
  }
  for (std::size_t i = 0; i < o.setCount; ++i)
    addPulses<Samples>(o, o.sets[i], BlockRows(o.sets[i].pulses, k, first, width), width, scratch);
  for (int y = lowest; y < highest; ++y) {
    T* row = block + static_cast<std::size_t>(y) * static_cast<std::size_t>(o.channels);
    for (int b = 0; b < width; ++b) row[b] = Samples::store(scratch[b * stride + y]);
  }
}

// The task compiled for each instruction set of the kernels' CPU instances,
// the whole of it inlined into each (flatten); the program's build flags
// keep every operation as written.
template <typename Samples, typename T>
[[gnu::flatten]] void overlayBlockBaseline(Overlay<T> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples>(o, task, scratch);
}
#if defined(VALDORAN_CPU_ISA_VARIANTS)
template <typename Samples, typename T>
[[gnu::flatten, gnu::target("avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c")]] void overlayBlockX86_64_V3(
    Overlay<T> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples>(o, task, scratch);
}
template <typename Samples, typename T>
[[gnu::flatten, gnu::target("avx512f,avx512dq,avx512bw,avx512vl,avx512cd,avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c")]] void
overlayBlockX86_64_V4(Overlay<T> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples>(o, task, scratch);
}
#endif

template <typename Samples, typename T>
void overlayFrame(MemImage& frame, std::vector<PaddedPulses> const& sets, int paddedLength) {
#if defined(VALDORAN_CPU_ISA_VARIANTS)
  auto const task = CUDA::forCpuIsa(&overlayBlockBaseline<Samples, T>, &overlayBlockX86_64_V3<Samples, T>,
                                    &overlayBlockX86_64_V4<Samples, T>);
#else
  auto const task = &overlayBlockBaseline<Samples, T>;
#endif
  ImageDescriptor const d = frame.descriptor();
  int const blocks = (d.width() + kBlockChannels - 1) / kBlockChannels;
  Overlay<T> const overlay{static_cast<T*>(frame.data()), d.width(), d.height(),
                           roundUp(d.height() + paddedLength, 16), blocks, sets.data(), sets.size()};
  int const tasks = blocks * d.slices();
#pragma omp parallel
  {
    std::vector<typename Samples::Scratch> scratch(static_cast<std::size_t>(kBlockChannels) *
                                                   static_cast<std::size_t>(overlay.stride));
#pragma omp for schedule(dynamic)
    for (int t = 0; t < tasks; ++t) task(overlay, t, scratch.data());
  }
}

}  // namespace

CpuPulseOverlay::Pulses CpuPulseOverlay::pulsesOf(PulseLocationTable const& table, MemImage const& waveform) {
  Pulses pulses;
  ImageDescriptor const d = waveform.descriptor();
  if (d.pixelType() != PixelType::Float) return pulses;
  pulses.waveform = static_cast<float const*>(waveform.data());
  pulses.length = d.width() * d.height() * d.slices() * d.channels();
  pulses.locations = table.entries().data();
  pulses.entries = table.entries().size();
  pulses.pulsesPerChannel = table.pulsesPerChannel();
  pulses.channels = table.channels();
  pulses.events = table.events();
  return pulses;
}

bool CpuPulseOverlay::supports(PixelType type) {
  // Every type a memory image holds but double, which no texture holds.
  return Utils::isMemoryPixelType(type) && type != PixelType::Double;
}

bool CpuPulseOverlay::add(MemImage& frame, std::vector<Pulses> const& pulses) {
  ImageDescriptor const d = frame.descriptor();
  std::vector<PaddedPulses> sets;
  int paddedLength = 0;
  for (Pulses const& p : pulses) {
    if (!p.waveform || p.length <= 0 || !p.locations || p.entries == 0 || p.pulsesPerChannel <= 0 ||
        p.channels <= 0 || p.events <= 0)
      continue;
    int const length = roundUp(std::min(p.length, d.height()), kVector);
    std::vector<float> waveform(static_cast<std::size_t>(length), 0.0f);
    std::copy(p.waveform, p.waveform + std::min(p.length, d.height()), waveform.begin());
    paddedLength = std::max(paddedLength, length);
    sets.push_back({p, std::min(p.length, d.height()), std::move(waveform)});
  }
  if (sets.empty()) return true;
  if (!supports(d.pixelType()) || d.channels() != 1) return false;
  switch (d.pixelType()) {
    case PixelType::Char: overlayFrame<IntegerSamples<char>, char>(frame, sets, paddedLength); break;
    case PixelType::UChar:
      overlayFrame<IntegerSamples<unsigned char>, unsigned char>(frame, sets, paddedLength);
      break;
    case PixelType::Short: overlayFrame<IntegerSamples<short>, short>(frame, sets, paddedLength); break;
    case PixelType::UShort:
      overlayFrame<IntegerSamples<unsigned short>, unsigned short>(frame, sets, paddedLength);
      break;
    case PixelType::Int: overlayFrame<IntegerSamples<int>, int>(frame, sets, paddedLength); break;
    case PixelType::UInt: overlayFrame<IntegerSamples<unsigned int>, unsigned int>(frame, sets, paddedLength); break;
    case PixelType::HalfFloat: overlayFrame<HalfSamples, float>(frame, sets, paddedLength); break;
    default: overlayFrame<FloatSamples, float>(frame, sets, paddedLength); break;
  }
  return true;
}

CpuPulseOverlay::Path CpuPulseOverlay::path() {
  int const held = g_heldPath.load();
  if (held != kNoPathHeld) return static_cast<Path>(held);
  if (!GL::ContextManager::get().hasCurrent() || GL::isSoftwareRenderer()) return Path::Cpu;
  return Path::ComputeProgram;
}

CpuPulseOverlay::PathScope::PathScope(Path path) : m_previous(g_heldPath.exchange(static_cast<int>(path))) {}

CpuPulseOverlay::PathScope::~PathScope() { g_heldPath.store(m_previous); }

}  // namespace Valdoran::US
