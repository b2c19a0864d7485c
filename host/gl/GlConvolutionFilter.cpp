/*
 * Convolves images along one axis, either with a cached OpenGL fragment pass or with an equivalent
 * CPU loop. `setKernel` stores the taps and their axis and drops the uploaded tap texture. The
 * OpenGL `apply` then uploads the taps lazily, picks or builds a program for the input and output
 * kinds, and renders. The SharedImage overload chooses between the two paths by the input's
 * current form and marks the output's written form current.
 */
#include "GlConvolutionFilter.h"

#include "ContextManager.h"
#include "FilterGlsl.h"
#include "GlImage.h"
#include "ImageProgram.h"

#include "host/core/Log.h"
#include "host/image/ElementConversion.h"
#include "host/image/SharedImage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Valdoran {
namespace {

constexpr char const* kCategory = "GlConvolutionFilter";

/// The pass for one output pixel: one fused multiply-add per tap that lies
/// inside the input. AXIS is defined before this text.
constexpr char const* kFragment = R"(
uniform sampler2D u_taps;
uniform int u_tapCount;
uniform ivec3 u_inputSize;
uniform int u_slice;
void main() {
  ivec3 p = ivec3(ivec2(gl_FragCoord.xy), u_slice);
  int i = p[AXIS];
  int n = u_inputSize[AXIS];
  int h = u_tapCount / 2;
  vec4 sum = vec4(0.0);
  for (int j = max(0, h - i); j < u_tapCount && i + j - h < n; ++j) {
    ivec3 q = p;
    q[AXIS] = i + j - h;
    sum = fma(vec4(texelFetch(u_taps, ivec2(j, 0), 0).r), fetchInput(q), sum);
  }
  storeValue(sum);
}
)";

/// The single axis with an extent above 1, 0 when there is none; -1 when
/// there are several.
int kernelAxis(ImageDescriptor const& d) {
  // Worked cases: extents (1, 5, 1) give axis 1, (1, 1, 1) give axis 0, and (3, 5, 1) give -1.
  int axis = 0;
  int found = 0;
  for (int a = 0; a < 3; ++a)
    if (d.dimensions()[a] > 1) {
      axis = a;
      ++found;
    }
  return found > 1 ? -1 : axis;
}

}  // namespace

GlConvolutionFilter::GlConvolutionFilter(bool normalizeKernel) : m_normalize(normalizeKernel) {}

GlConvolutionFilter::~GlConvolutionFilter() = default;

void GlConvolutionFilter::setKernel(TypedImage<float> const& kernel) {
  ImageDescriptor const& d = kernel.descriptor();
  int const axis = kernelAxis(d);
  // The check comes before any member changes, so a rejected kernel leaves the old one in place.
  if (d.channels() != 1 || axis < 0)
    throw std::invalid_argument("A convolution kernel has one channel and is laid along one axis, not " +
                                d.toString());
  std::vector<float> taps(kernel.pointer(), kernel.pointer() + kernel.size());
  // Taps {1, 2, 1} sum to 4 and become {0.25, 0.5, 0.25}; taps summing to 0, such as {-1, 0, 1},
  // are kept as they are.
  if (m_normalize) {
    float sum = 0.0f;
    for (float t : taps) sum += t;
    if (sum != 0.0f)
      for (float& t : taps) t /= sum;
  }
  m_taps = std::move(taps);
  m_axis = axis;
  // Dropping the texture makes the next OpenGL apply upload the new taps; a changed axis changes
  // the program key instead.
  m_tapTexture.reset();
}

bool GlConvolutionFilter::checkExtents(ImageDescriptor const& input, ImageDescriptor const& output) const {
  if (m_taps.empty()) {
    VALDORAN_LOG(Log::Error, kCategory, "No convolution kernel set");
    return false;
  }
  if (input.dimensions() != output.dimensions()) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Input and output extents differ: " << input.toString() << " and " << output.toString());
    return false;
  }
  return true;
}

GL::ImageProgram* GlConvolutionFilter::program(GlImage const& input, GlImage const& output) {
  // The key holds the axis, the input's sampler kind and layering, and the output's store type, so
  // each distinct combination compiles once.
  std::string const text = "#define AXIS " + std::to_string(m_axis) + "\n" + GL::fetchInputGlsl(input) +
                           GL::storeFromFloatGlsl(output.descriptor().pixelType());
  auto& program = m_programs[text];
  if (!program) program = std::make_unique<GL::ImageProgram>(kFragment, text, true);
  return program.get();
}

bool GlConvolutionFilter::apply(GlImage const& input, GlImage& output) {
  if (!checkExtents(input.descriptor(), output.descriptor())) return false;
  if (!GL::ContextManager::get().ensureCurrent()) {
    VALDORAN_LOG(Log::Error, kCategory, "No OpenGL context for the convolution");
    return false;
  }
  // The texture is one row of K float texels, which the shader reads by tap index.
  if (!m_tapTexture) {
    ImageDescriptor const taps(PixelType::Float, Eigen::Vector3i(static_cast<int>(m_taps.size()), 1, 1), 1);
    m_tapTexture = std::make_unique<GlImage>(taps, m_taps.data());
  }
  GL::ImageProgram* pass = program(input, output);
  // A failed enable returns before any uniform is set, so there is nothing to disable.
  if (!pass->enable()) return false;
  pass->setArgument("u_input", input);
  pass->setArgument("u_taps", *m_tapTexture);
  pass->setArgument("u_tapCount", static_cast<int>(m_taps.size()));
  pass->setArgument("u_inputSize", input.descriptor().dimensions());
  bool const done = pass->compute(output);
  pass->disable();
  return done;
}

bool GlConvolutionFilter::apply(MemImage const& input, MemImage& output) const {
  ImageDescriptor const& in = input.descriptor();
  ImageDescriptor const& out = output.descriptor();
  if (!checkExtents(in, out)) return false;
  std::vector<float> const samples = Utils::toFloatElements(input);
  // Zero-initialised, so output channels beyond `channels` stay 0.
  std::vector<float> result(out.elementCount(), 0.0f);
  int const count = static_cast<int>(m_taps.size());
  int const half = count / 2;
  int const n = in.dimensions()[m_axis];
  int const channels = std::min(in.channels(), out.channels());
  for (int z = 0; z < out.slices(); ++z)
    for (int y = 0; y < out.height(); ++y)
      for (int x = 0; x < out.width(); ++x) {
        Eigen::Vector3i p(x, y, z);
        int const i = p[m_axis];
        for (int c = 0; c < channels; ++c) {
          float sum = 0.0f;
          // The bounds skip taps outside the input. With K = 3 (h = 1) and n = 5: at i = 0, j runs
          // from 1, reading positions 0 and 1; at i = 4, j runs over 0 and 1, reading positions 3
          // and 4. The fma order matches the shader's.
          for (int j = std::max(0, half - i); j < count && i + j - half < n; ++j) {
            Eigen::Vector3i q = p;
            q[m_axis] = i + j - half;
            sum = std::fma(m_taps[static_cast<std::size_t>(j)], samples[in.index(q.x(), q.y(), q.z(), c)], sum);
          }
          result[out.index(x, y, z, c)] = sum;
        }
      }
  Utils::storeFloatElements(result, output);
  return true;
}

bool GlConvolutionFilter::apply(SharedImage const& input, SharedImage& output) {
  auto const texture = input.currentRepresentation<GlImage>();
  // The OpenGL path needs the texture to be the input's current form as well as OpenGL being
  // available; otherwise the memory copies are used.
  if (texture && GL::ContextManager::get().isAvailable()) {
    auto target = output.sharedCustomMutable<GlImage>();
    if (!target) {
      VALDORAN_LOG(Log::Error, kCategory, "The output has no OpenGL form: " << output.descriptor().toString());
      return false;
    }
    if (!apply(*texture, *target)) return false;
    // Marks the output's texture as its current form.
    output.setDirty<GlImage>();
    return true;
  }
  auto const memory = input.sharedMem();
  auto target = output.sharedMem();
  if (!memory || !target) {
    VALDORAN_LOG(Log::Error, kCategory, "The images of the convolution have no memory form");
    return false;
  }
  if (!apply(*memory, *target)) return false;
  output.setDirtyMem();
  return true;
}

}  // namespace Valdoran
