#pragma once

#include "gpu/BeamformingKernel.cuh"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

/// The weights W(N, kp) of one window (Hamming, Tukey, or 1 for every other
/// weighted type) for the aperture sizes N = 0 .. elementCount, zero
/// outside 0 <= kp < N, in three layouts. Delay-and-sum takes a vector of
/// neighbouring pixels' weights for one element from one window of a
/// layout, the window moving by a fixed step per element:
/// - by size, row N holding W(N, kp) at kp: for pixels of one size, whose
///   first elements differ; their weights are also gathered from it;
/// - from the first element, W(N, kp) at row kp and column N: for apertures
///   cut off at the same first element, whose sizes differ;
/// - from the last element, W(N, N - 1 - kq) at row kq and column N: for
///   apertures cut off at the same last element.
/// Every row by size is framed by `kPad` zeros, and the layouts by position
/// hold zeros where kp >= N, so that an element outside a pixel's aperture
/// reads weight 0.
///
/// The weights depend on the window and the element count only (a frame's
/// own table, `BeamformingParameters::windowWeights`, holds the same
/// numbers, which the table then copies), so one table serves every frame
/// and thread that beamform with them (`of`). It
/// is filled as frames use it: a row by size or a band of the layouts by
/// position when a vector of pixels first needs it, by whichever thread
/// comes first. A frame then costs the weights its pixels' apertures read,
/// and memory grows with the largest aperture used (about A^2 floats per
/// layout for apertures of up to A elements), not with the square of the
/// element count.
class PaddedWindowTable {
 public:
  /// Zeros before and after every row by size.
  static constexpr int kPad = 32;
  /// The layouts by position come in bands: band b holds the columns
  /// N = b kBand .. b kBand + kBandStride - 1 of rows 0 .. b kBand +
  /// kBandStride - 1, one row kBandStride floats after the other. Lanes
  /// whose smallest size lies in b kBand .. b kBand + kBand - 1 and whose
  /// sizes differ by less than kBand find their window in band b.
  static constexpr int kBand = 32;
  static constexpr int kBandStride = 2 * kBand;

  /// The table of the window of `p.beamformerType` for `p.elementCount`
  /// elements, shared by every caller: the few used last are kept, and a
  /// frame holds the one it reads until it ends.
  static std::shared_ptr<PaddedWindowTable> of(BeamformingParameters const& p);

  /// The weights that tables of this instruction set have written since the
  /// program started: what filling them has cost.
  static std::size_t weightsWritten();

  PaddedWindowTable(BeamformerType window, int elements);
  ~PaddedWindowTable();
  PaddedWindowTable(PaddedWindowTable const&) = delete;
  PaddedWindowTable& operator=(PaddedWindowTable const&) = delete;

  /// Whether the table holds the weights of `type` for `elements` elements.
  bool holds(BeamformerType type, int elements) const { return windowOf(type) == m_window && elements == m_elements; }

  /// Fills row N by size unless it is filled; `given` is the frame's weight
  /// table (`BeamformingParameters::windowWeights`), null when it has none.
  /// Then data() may be read from offsetBySize(N) - kPad to offsetBySize(N)
  /// + N + kPad - 1.
  void requireSize(int N, float const* given) {
    if (!m_sizeFilled[static_cast<std::size_t>(N)].load(std::memory_order_acquire)) fillSize(N, given);
  }

  /// W(N, 0) in the layout by size, its row filled.
  float const* bySize(int N, float const* given) {
    requireSize(N, given);
    return data() + offsetBySize(N);
  }

  /// Where W(N, 0) lies in data(): rows by size N = 0, 1, 2, ... follow each
  /// other, each with its padding. An integer expression of N, which loops
  /// over pixels vectorise.
  static constexpr int offsetBySize(int N) { return N * (N + 4 * kPad - 1) / 2 + kPad; }

  /// The layout by size, for gathers from rows that requireSize filled.
  float const* data() const { return m_bySize.get(); }

  /// W(sizeMin, 0) from the first element, its band filled: W(N, kp) lies
  /// kp kBandStride + (N - sizeMin) floats from it (0 where kp >= N), for N
  /// from sizeMin to sizeMin + kBand and kp from 0 to sizeMin + kBand; the
  /// kBand floats from each of these rows' W(sizeMin, kp) on may be read.
  float const* fromFirst(int sizeMin, float const* given) { return band(false, sizeMin, given) + sizeMin % kBand; }

  /// W(sizeMin, sizeMin - 1) from the last element, likewise: W(N, N - 1 -
  /// kq) lies kq kBandStride + (N - sizeMin) floats from it.
  float const* fromLast(int sizeMin, float const* given) { return band(true, sizeMin, given) + sizeMin % kBand; }

 private:
  /// The bands of one layout by position, null until filled.
  using Bands = std::vector<std::atomic<float*>>;

  /// The window whose weights `type` takes: Hamming, Tukey, or unweighted
  /// for every other type.
  static BeamformerType windowOf(BeamformerType type);

  /// Weight kp of an aperture of N: from `given` when there is one.
  float weight(int N, int kp, float const* given) const;

  void fillSize(int N, float const* given);

  /// The band from the first (or the last) element that holds sizes from
  /// sizeMin on, filled.
  float* band(bool fromLast, int sizeMin, float const* given) {
    float* const filled = (fromLast ? m_fromLast : m_fromFirst)[static_cast<std::size_t>(sizeMin / kBand)].load(
        std::memory_order_acquire);
    return filled ? filled : fillBand(fromLast, sizeMin / kBand, given);
  }
  float* fillBand(bool fromLast, int b, float const* given);

  struct Free {
    void operator()(float* p) const;
  };

  BeamformerType const m_window;
  int const m_elements;
  /// Zeroed pages that are not yet written take no memory.
  std::unique_ptr<float[], Free> const m_bySize;
  std::vector<std::atomic<bool>> m_sizeFilled;
  Bands m_fromFirst;
  Bands m_fromLast;
  /// Held while a row or band is filled.
  std::mutex m_fill;
};

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
