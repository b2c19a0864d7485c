#pragma once

#include "gpu/BeamformingKernel.cuh"

#include <cstddef>
#include <vector>

namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA {

/// The samples of one frame as float lines, one per event, receive element
/// and component (real samples have one, IQ samples two), each contiguous
/// along fast time and framed by `kPad` NaN samples on either side.
/// Delay-and-sum reads two neighbouring samples per pixel and element; from
/// these lines it reads them without a stride, a conversion or a range
/// check: a delay before the first sample or from the last one on reads a
/// NaN, which does not count, as a delay outside the record does not. The
/// storage is kept from frame to frame.
class PaddedSampleLines {
 public:
  /// NaN samples before and after every line.
  static constexpr int kPad = 32;

  /// Copies the frame of `p` (float or 16-bit samples, real or IQ) into the
  /// lines: every event's receive aperture, or for an image small beside
  /// its frame, whose pixels' apertures are at hand (`p.apertures`), only
  /// the elements that those apertures span.
  template <typename T>
  void fill(BeamformingParameters const& p);

  /// Copies event e's lines only (the other events' lines may not be
  /// read): for work that takes one event at a time and keeps its lines in
  /// cache instead of copying the whole frame first.
  template <typename T>
  void fillEvent(BeamformingParameters const& p, int e);

  /// The first sample of element k's line in event e (of its I component);
  /// indices -kPad to samples() + kPad - 1 may be read.
  float const* line(int e, int k) const {
    return m_storage.data() + m_eventOffsets[static_cast<std::size_t>(e)] +
           static_cast<std::size_t>(k - m_firstElements[static_cast<std::size_t>(e)]) * m_components * m_stride +
           kPad;
  }

  /// From an element's line to the next element's in the same event.
  std::size_t elementStride() const { return m_components * m_stride; }

  /// From a line of I samples to the line of Q samples of the same element.
  std::size_t componentStride() const { return m_stride; }

  /// Recorded samples per line.
  int samples() const { return m_samples; }

 private:
  /// Lays out the lines of events first .. last - 1, the others holding
  /// none: of every event's receive aperture, or (`onlyRead`) of the
  /// elements that elementsRead gives.
  template <typename T>
  std::size_t layOut(BeamformingParameters const& p, int first, int last, bool onlyRead);
  /// The elements (first, last) whose lines the pixels of `p` read in event
  /// e, as fill takes them; none (last < first) when no pixel shows the
  /// event.
  static int2 elementsRead(BeamformingParameters const& p, int e);
  /// The samples that element k recorded in event e.
  template <typename T>
  static SampleLine<T> input(BeamformingParameters const& p, int e, int k);
  /// Copies the samples of inputs[from .. to - 1] into lines from .. to - 1
  /// and frames them.
  template <typename T>
  void copyLines(std::vector<SampleLine<T>> const& inputs, std::size_t from, std::size_t to);
  /// Frames line l with NaN samples.
  void pad(std::size_t l);
  /// Copies samples begin .. end - 1 of `in` into line l.
  template <typename T>
  void copySamples(SampleLine<T> const& in, std::size_t l, int begin, int end);
  /// Samples copied from every line in turn.
  static constexpr int kStretch = 16;
#if defined(__AVX2__)
  /// Whether inputs l on are neighbouring channels of one sample, as many
  /// as one transpose takes.
  template <typename T>
  static bool sideBySide(std::vector<SampleLine<T>> const& inputs, std::size_t l);
  /// Copies samples begin .. begin + kStretch - 1 of the neighbouring
  /// channels from `in` on into lines l on (real samples), by transposes.
  template <typename T>
  void transposeStretch(SampleLine<T> const& in, std::size_t l, int begin);
#endif

  std::vector<float> m_storage;
  std::vector<std::size_t> m_eventOffsets;
  std::vector<int> m_firstElements;
  std::vector<int> m_lastElements;
  std::size_t m_stride = 0;
  std::size_t m_components = 1;
  int m_samples = 0;
};

}  // namespace Valdoran::US::GPU::CpuKernels::VALDORAN_CPU_ISA
