/*
 * Keeps one shared table per window type and element count, in a most-recent-first list of at most
 * four that `of` searches under a mutex, and fills each table lazily. Readers check a row's flag
 * or a band's pointer with an acquire load; only on a miss do `fillSize` or `fillBand` take
 * `m_fill`, recheck, write the weights and publish them with a release store, so every row or band
 * is written once.
 */
#include "gpu/cpu/PaddedWindowTable.h"

#include <algorithm>
#include <cstdlib>
#include <list>
#include <new>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {
namespace {

/// Tables kept for later frames, besides those that running frames hold.
constexpr std::size_t kKept = 4;

// Summed over every table and thread, so relaxed increments suffice: it only counts.
std::atomic<std::size_t> g_weightsWritten{0};

/// `count` zeroed floats. Large blocks come from fresh pages of the system,
/// which calloc does not clear: the parts never written take no memory.
float* zeroedFloats(std::size_t count) {
  // At least one float, so that an empty table still gets a non-null block instead of throwing.
  void* const block = std::calloc(std::max<std::size_t>(count, 1), sizeof(float));
  if (!block) throw std::bad_alloc();
  return static_cast<float*>(block);
}

/// The floats of the layout by size: rows N = 0 .. elements, each N weights
/// and 2 kPad zeros.
std::size_t bySizeFloats(int elements) {
  // Row N takes N weights, so rows 0 .. E hold E(E + 1) / 2 weights plus 2 kPad zeros each. For E
  // = 3: 4 rows, 6 weights, 256 zeros, 262 floats, which is where row 3 ends by offsetBySize (227
  // + 3 + 32).
  std::size_t const rows = static_cast<std::size_t>(elements) + 1;
  return rows * static_cast<std::size_t>(elements) / 2 + rows * 2 * PaddedWindowTable::kPad;
}

/// The tables used last, the most recent first.
struct Recent {
  std::mutex mutex;
  std::list<std::shared_ptr<PaddedWindowTable>> tables;
};

}  // namespace

std::shared_ptr<PaddedWindowTable> PaddedWindowTable::of(BeamformingParameters const& p) {
  // Never destroyed: frames may still run on other threads while the
  // program ends.
  static Recent& recent = *new Recent;
  // Negative counts become 0, as the constructor does, so `holds` matches the tables it makes.
  int const elements = std::max(p.elementCount, 0);
  std::lock_guard<std::mutex> lock(recent.mutex);
  auto& tables = recent.tables;
  auto const found = std::find_if(tables.begin(), tables.end(),
                                  [&](auto const& table) { return table->holds(p.beamformerType, elements); });
  if (found != tables.end()) {
    // A hit moves to the front, so the least recently used table is the one at the back.
    tables.splice(tables.begin(), tables, found);
  } else {
    tables.push_front(std::make_shared<PaddedWindowTable>(p.beamformerType, elements));
    // A table dropped here stays alive for as long as a frame holds its pointer.
    if (tables.size() > kKept) tables.pop_back();
  }
  return tables.front();
}

std::size_t PaddedWindowTable::weightsWritten() { return g_weightsWritten.load(std::memory_order_relaxed); }

BeamformerType PaddedWindowTable::windowOf(BeamformerType type) {
  if (type == BeamformerType::HammingDas || type == BeamformerType::TukeyDas) return type;
  return BeamformerType::UnweightedDas;
}

PaddedWindowTable::PaddedWindowTable(BeamformerType window, int elements)
    : m_window(windowOf(window)),
      m_elements(std::max(elements, 0)),
      m_bySize(zeroedFloats(bySizeFloats(m_elements))),
      m_sizeFilled(static_cast<std::size_t>(m_elements) + 1),
      m_fromFirst(static_cast<std::size_t>(m_elements / kBand) + 1),
      m_fromLast(m_fromFirst.size()) {
  // Apertures of no element read zeros only.
  m_sizeFilled[0].store(true, std::memory_order_relaxed);
}

// Bands come from calloc in fillBand, so they go back through free.
PaddedWindowTable::~PaddedWindowTable() {
  for (Bands* bands : {&m_fromFirst, &m_fromLast})
    for (auto& band : *bands) std::free(band.load(std::memory_order_relaxed));
}

void PaddedWindowTable::Free::operator()(float* p) const { std::free(p); }

float PaddedWindowTable::weight(int N, int kp, float const* given) const {
  return given ? given[windowWeightIndex(N, kp)] : windowWeight(m_window, kp, N);
}

void PaddedWindowTable::fillSize(int N, float const* given) {
  std::lock_guard<std::mutex> lock(m_fill);
  std::atomic<bool>& filled = m_sizeFilled[static_cast<std::size_t>(N)];
  // Relaxed suffices under the lock: the flag is only set while the same mutex is held.
  if (filled.load(std::memory_order_relaxed)) return;
  float* const row = m_bySize.get() + offsetBySize(N);
  for (int kp = 0; kp < N; ++kp) row[kp] = weight(N, kp, given);
  g_weightsWritten.fetch_add(static_cast<std::size_t>(N), std::memory_order_relaxed);
  // Release pairs with the acquire in requireSize, so readers see the row's weights.
  filled.store(true, std::memory_order_release);
}

float* PaddedWindowTable::fillBand(bool fromLast, int b, float const* given) {
  std::lock_guard<std::mutex> lock(m_fill);
  std::atomic<float*>& slot = (fromLast ? m_fromLast : m_fromFirst)[static_cast<std::size_t>(b)];
  if (float* const filled = slot.load(std::memory_order_relaxed)) return filled;
  // For band b = 1: rows 0 .. 95, each 64 floats, columns N = 32 .. 63 (capped by the element
  // count); size 0 has no weights and stays zero.
  int const firstSize = b * kBand;
  int const rows = firstSize + kBandStride;
  float* const band = zeroedFloats(static_cast<std::size_t>(rows) * kBandStride);
  int const lastSize = std::min(m_elements, firstSize + kBandStride - 1);
  std::size_t written = 0;
  for (int N = std::max(firstSize, 1); N <= lastSize; ++N) {
    for (int kp = 0; kp < N; ++kp) {
      int const row = fromLast ? N - 1 - kp : kp;
      band[static_cast<std::size_t>(row) * kBandStride + static_cast<std::size_t>(N - firstSize)] =
          weight(N, kp, given);
    }
    written += static_cast<std::size_t>(N);
  }
  g_weightsWritten.fetch_add(written, std::memory_order_relaxed);
  slot.store(band, std::memory_order_release);
  return band;
}

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
