#include "CpuPulseOverlay.h"

#include "PulseLocationTable.h"
#include "PulseSamples.h"

#include "host/cuda/CpuIsa.h"
#include "host/gl/Commands.h"
#include "host/gl/ContextManager.h"
#include "host/image/MemImage.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

// Like the vectors of PulseSamples.h, those of the tasks below never cross
// a call that is not inlined into an instruction set's instance. The
// compiler warns of how such a call would pass them when it emits the
// instances, at the end of the file: the warning stays off to the end.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace Valdoran::US {
namespace {

/// Channels of one event that a task takes: enough interleaved columns to
/// keep the adds into one column from waiting for each other.
constexpr int kBlockChannels = 16;
/// Samples of a column that a vector operation adds at most: a common
/// waveform fills one.
constexpr int kVectorMost = 8;

constexpr int kNoPathHeld = -1;
std::atomic<int> g_heldPath{kNoPathHeld};

int roundUp(int n, int multiple) { return (n + multiple - 1) / multiple * multiple; }

/// A set of pulses readied for one frame: its waveform cut to the frame's
/// samples (no pulse starts before sample 0), `length` samples, and padded
/// with zeros to whole vectors of `kVectorMost` samples.
struct PaddedPulses {
  CpuPulseOverlay::Pulses pulses;
  int length;
  std::vector<float> waveform;
};

/// What every task of one frame reads.
template <typename Samples>
struct Overlay {
  typename Samples::Element* frame;
  int channels;
  int samples;
  /// Values from one scratch column to the next: the samples, then room for
  /// the part of a padded waveform that reaches past them.
  int stride;
  int blocks;
  PaddedPulses const* sets;
  std::size_t setCount;
  /// The arithmetic of the adds.
  Samples adder;
};

/// The rows of a set's table for channels first .. first + width - 1 of
/// event k: where each starts and how many entries it lists (all P of a
/// whole table, fewer or none of one cut short). Listed rows follow each
/// other P entries apart.
struct BlockRows {
  std::int32_t const* rows[kBlockChannels] = {};
  int counts[kBlockChannels];
  int fewest = 0;
  int most = 0;
  std::size_t entries = 0;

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
      entries += static_cast<std::size_t>(counts[b]);
    }
  }
};

/// The samples of the block that some pulse of `set` changes, widened to
/// hold them: from `lowest` to `highest` - 1.
[[gnu::always_inline]] inline void widenToPulses(PaddedPulses const& set, BlockRows const& block, int width,
                                                 int samples, int& lowest, int& highest) {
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

/// Adds the waveforms of one set into the scratch columns of a block, N
/// samples at a time: pulse p of every column, then p + 1, so that the
/// adds into one column are apart by those into the others. The lanes of a
/// waveform's last vector past its end stay as they are (an add of zero
/// would round them). `Vectors` is the number of whole vectors when the
/// caller knows it (the common waveforms), else 0.
template <typename Samples, int N, int Vectors>
[[gnu::always_inline]] inline void addPulses(Overlay<Samples> const& o, PaddedPulses const& set,
                                             BlockRows const& block, int width, std::size_t stride,
                                             typename Samples::Scratch* scratch) {
  using Scratch = typename Samples::Scratch;
  using Vector = typename Samples::template Vector<N>;
  using Mask = typename PulseLanes::Of<Scratch, N>::Mask;
  float const* const wave = set.waveform.data();
  int const vectors = Vectors > 0 ? Vectors : set.length / N;
  int const tailLanes = Vectors > 0 ? 0 : set.length % N;
  Mask tail{};
  for (int j = 0; j < N; ++j) tail[j] = j < tailLanes ? -1 : 0;
  // A waveform of known length stays in registers.
  PulseLanes::Floats<N> known[Vectors > 0 ? Vectors : 1];
  for (int n = 0; n < Vectors; ++n) known[n] = PulseLanes::load<float, N>(wave + n * N);
  int const samples = o.samples;
  Samples const adder = o.adder;
  auto addPulse = [&](int b, int s) {
    if (static_cast<unsigned>(s) >= static_cast<unsigned>(samples)) return;
    Scratch* const column = scratch + static_cast<std::size_t>(b) * stride + static_cast<std::size_t>(s);
    for (int n = 0; n < vectors; ++n) {
      PulseLanes::Floats<N> const w = Vectors > 0 ? known[n] : PulseLanes::load<float, N>(wave + n * N);
      Vector const sample = PulseLanes::load<Scratch, N>(column + n * N);
      PulseLanes::store<Scratch, N>(column + n * N, adder.template add<N>(sample, w));
    }
    if (tailLanes == 0) return;
    Vector const sample = PulseLanes::load<Scratch, N>(column + vectors * N);
    Vector const sum = adder.template add<N>(sample, PulseLanes::load<float, N>(wave + vectors * N));
    PulseLanes::store<Scratch, N>(column + vectors * N, tail ? sum : sample);
  };
  // Where every column lists pulse p, their rows follow each other.
  std::int32_t const* const rows = block.rows[0];
  std::size_t const perChannel = static_cast<std::size_t>(set.pulses.pulsesPerChannel);
  auto addListed = [&](int p, int b) { addPulse(b, rows[static_cast<std::size_t>(b) * perChannel + p]); };
  if (width == kBlockChannels) {
    // A whole block: its columns' loop unrolled, their rows' offsets known.
    for (int p = 0; p < block.fewest; ++p) {
#pragma GCC unroll 16
      for (int b = 0; b < kBlockChannels; ++b) addListed(p, b);
    }
  } else {
    for (int p = 0; p < block.fewest; ++p)
      for (int b = 0; b < width; ++b) addListed(p, b);
  }
  for (int p = block.fewest; p < block.most; ++p)
    for (int b = 0; b < width; ++b)
      if (p < block.counts[b]) addPulse(b, block.rows[b][p]);
}

/// Task `task`: every set of pulses into one block of channels of one event.
/// Only the samples that pulses change go through the scratch where the
/// table is short enough that finding them costs less than carrying all.
template <typename Samples, int N>
[[gnu::always_inline]] inline void overlayBlock(Overlay<Samples> const& o, int task,
                                                typename Samples::Scratch* scratch) {
  using T = typename Samples::Element;
  int const k = task / o.blocks;
  int const first = (task % o.blocks) * kBlockChannels;
  int const width = std::min(kBlockChannels, o.channels - first);
  std::size_t entries = 0;
  for (std::size_t i = 0; i < o.setCount; ++i) entries += BlockRows(o.sets[i].pulses, k, first, width).entries;
  int lowest = 0;
  int highest = o.samples;
  if (entries < static_cast<std::size_t>(o.samples) * static_cast<std::size_t>(width)) {
    lowest = o.samples;
    highest = 0;
    for (std::size_t i = 0; i < o.setCount; ++i)
      widenToPulses(o.sets[i], BlockRows(o.sets[i].pulses, k, first, width), width, o.samples, lowest, highest);
  }
  if (lowest >= highest) return;

  std::size_t const stride = static_cast<std::size_t>(o.stride);
  T* const block = o.frame + static_cast<std::size_t>(k) * static_cast<std::size_t>(o.samples) *
                                 static_cast<std::size_t>(o.channels) + first;
  for (int y = lowest; y < highest; ++y) {
    T const* row = block + static_cast<std::size_t>(y) * static_cast<std::size_t>(o.channels);
    for (int b = 0; b < width; ++b) scratch[b * stride + y] = Samples::load(row[b]);
  }
  for (std::size_t i = 0; i < o.setCount; ++i) {
    PaddedPulses const& set = o.sets[i];
    BlockRows const rows(set.pulses, k, first, width);
    if (set.length == kVectorMost)
      addPulses<Samples, N, kVectorMost / N>(o, set, rows, width, stride, scratch);
    else
      addPulses<Samples, N, 0>(o, set, rows, width, stride, scratch);
  }
  for (int y = lowest; y < highest; ++y) {
    T* row = block + static_cast<std::size_t>(y) * static_cast<std::size_t>(o.channels);
    for (int b = 0; b < width; ++b) row[b] = Samples::store(scratch[b * stride + y]);
  }
}

// The task compiled for each instruction set of the kernels' CPU instances,
// the whole of it inlined into each (flatten), with vectors of as many
// floats as the set's registers hold (4 for the baseline's SSE: wider ones
// would be split there lane by lane where they select); the program's build
// flags keep every operation as written.
template <typename Samples>
[[gnu::flatten]] void overlayBlockBaseline(Overlay<Samples> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples, 4>(o, task, scratch);
}
#if defined(VALDORAN_CPU_ISA_VARIANTS)
template <typename Samples>
[[gnu::flatten, gnu::target("avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c")]] void overlayBlockX86_64_V3(
    Overlay<Samples> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples, 8>(o, task, scratch);
}
template <typename Samples>
[[gnu::flatten, gnu::target("avx512f,avx512dq,avx512bw,avx512vl,avx512cd,avx2,fma,bmi,bmi2,lzcnt,movbe,popcnt,f16c")]] void
overlayBlockX86_64_V4(Overlay<Samples> const& o, int task, typename Samples::Scratch* scratch) {
  overlayBlock<Samples, 8>(o, task, scratch);
}
#endif

template <typename Samples>
void overlayFrame(MemImage& frame, std::vector<PaddedPulses> const& sets, int paddedLength) {
  using Task = void (*)(Overlay<Samples> const&, int, typename Samples::Scratch*);
#if defined(VALDORAN_CPU_ISA_VARIANTS)
  Task const task = CUDA::forCpuIsa<Task>(&overlayBlockBaseline<Samples>, &overlayBlockX86_64_V3<Samples>,
                                          &overlayBlockX86_64_V4<Samples>);
#else
  Task const task = &overlayBlockBaseline<Samples>;
#endif
  using T = typename Samples::Element;
  ImageDescriptor const d = frame.descriptor();
  int const blocks = (d.width() + kBlockChannels - 1) / kBlockChannels;
  Overlay<Samples> const overlay{static_cast<T*>(frame.data()),
                                 d.width(),
                                 d.height(),
                                 roundUp(d.height() + paddedLength, 16),
                                 blocks,
                                 sets.data(),
                                 sets.size(),
                                 Samples()};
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
    int const length = std::min(p.length, d.height());
    int const padded = roundUp(length, kVectorMost);
    std::vector<float> waveform(static_cast<std::size_t>(padded), 0.0f);
    std::copy(p.waveform, p.waveform + length, waveform.begin());
    paddedLength = std::max(paddedLength, padded);
    sets.push_back({p, length, std::move(waveform)});
  }
  if (sets.empty()) return true;
  if (!supports(d.pixelType()) || d.channels() != 1) return false;
  switch (d.pixelType()) {
    case PixelType::Char: overlayFrame<PulseSamples<char>>(frame, sets, paddedLength); break;
    case PixelType::UChar: overlayFrame<PulseSamples<unsigned char>>(frame, sets, paddedLength); break;
    case PixelType::Short: overlayFrame<PulseSamples<short>>(frame, sets, paddedLength); break;
    case PixelType::UShort: overlayFrame<PulseSamples<unsigned short>>(frame, sets, paddedLength); break;
    case PixelType::Int: overlayFrame<PulseSamples<int>>(frame, sets, paddedLength); break;
    case PixelType::UInt: overlayFrame<PulseSamples<unsigned int>>(frame, sets, paddedLength); break;
    case PixelType::HalfFloat: overlayFrame<PulseSamples<HalfFloatSample>>(frame, sets, paddedLength); break;
    default: overlayFrame<PulseSamples<float>>(frame, sets, paddedLength); break;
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
