#pragma once

#include "host/image/TypedImage.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Valdoran {

class GlImage;
class SharedImage;

namespace GL {
class ImageProgram;
}

/// A one-dimensional convolution along one image axis, through OpenGL or on
/// the CPU.
///
/// The kernel is a one-channel float image laid along one axis (its only
/// extent above 1; a single tap counts as laid along axis 0, where it acts
/// like along any other). With K taps and h = K / 2, output element
/// (x, y, z, c) is the sum over j of taps[j] * in(p + j - h) along the axis,
/// p the element's coordinate on it: samples outside the input count as
/// zero and the sums near the edges are not renormalised. The sum is formed
/// in single precision, one fused multiply-add per tap in tap order, and
/// stored by `Utils::storeFromFloat`. Every channel is filtered on its own;
/// output channels beyond the input's are 0.
///
/// Passes make their own frame-buffer objects in the current context (they
/// are not shared between contexts), so the filter takes none. Programs are
/// made on first use per kind of input and output and kept. One object must
/// not be used by two threads at once.
class GlConvolutionFilter {
 public:
  /// With `normalizeKernel` the taps are divided by their sum (when it is
  /// not 0), so that a constant signal keeps its value.
  explicit GlConvolutionFilter(bool normalizeKernel = false);
  ~GlConvolutionFilter();
  GlConvolutionFilter(GlConvolutionFilter const&) = delete;
  GlConvolutionFilter& operator=(GlConvolutionFilter const&) = delete;

  /// Takes the taps of `kernel`. Throws std::invalid_argument for a kernel
  /// with more than one channel or extents above 1 on more than one axis;
  /// the previous kernel then stays.
  void setKernel(TypedImage<float> const& kernel);

  std::vector<float> const& taps() const { return m_taps; }
  /// The axis the kernel is laid along.
  int axis() const { return m_axis; }

  /// Filters the texture `input` into `output` (of the same extents) in the
  /// calling thread's context. False, after logging, without kernel, for
  /// differing extents, or when the pass cannot run.
  bool apply(GlImage const& input, GlImage& output);
  /// The same on the CPU; the images hold any pixel type with a memory form.
  bool apply(MemImage const& input, MemImage& output) const;
  /// Filters in OpenGL when the input's texture is its current form and
  /// OpenGL is available, the output's texture then becoming its current
  /// form; otherwise on the memory copies, the output's memory becoming
  /// current. False, after logging, as above.
  bool apply(SharedImage const& input, SharedImage& output);

 private:
  bool checkExtents(ImageDescriptor const& input, ImageDescriptor const& output) const;
  GL::ImageProgram* program(GlImage const& input, GlImage const& output);

  bool m_normalize;
  std::vector<float> m_taps;
  int m_axis = 0;
  /// The taps as a one-row float texture, made on first OpenGL use.
  std::unique_ptr<GlImage> m_tapTexture;
  std::map<std::string, std::unique_ptr<GL::ImageProgram>> m_programs;
};

}  // namespace Valdoran
