/*
 * Resamples each frame of an image set onto a grid with the target spacing, keeping the first
 * sample of every axis in place. compute walks the input frames through processImage. processImage
 * sizes each output with resampledDescriptor and fills it either with a cached GLSL program on the
 * frame's texture or with the CPU loops here. It then shifts the frame's placement so every sample
 * stays where its input position lies. The fragment shader and neighbours apply one sampling rule,
 * so both paths choose the same input samples and weights.
 */
#include "ImageResamplingAlgorithm.h"

#include "host/core/Log.h"
#include "host/gl/ContextManager.h"
#include "host/gl/FilterGlsl.h"
#include "host/gl/GlImage.h"
#include "host/gl/ImageProgram.h"
#include "host/image/ElementConversion.h"

#include <Eigen/Geometry>

#include <cmath>
#include <algorithm>
#include <limits>
#include <vector>

namespace Valdoran {
namespace {

// Category under which every error in this file is logged.
constexpr char const* kCategory = "ImageResamplingAlgorithm";
/// Positions this close to a whole sample are that sample.
constexpr double kSnap = 1e-6;
/// Outputs above this many elements are refused.
constexpr double kMaximumElements = 1 << 30;

// Runs per output fragment of one slice: ivec2 truncates gl_FragCoord's pixel centres (x + 0.5) to
// whole output indices, and u_slice supplies z. The position, snapping, clamping to the last
// sample and halves-upward rounding mirror position and neighbours below. Example, linear with r =
// 0.5 and output x = 3: p = 1.5, k0 = 1, k1 = 2, f = 0.5.
constexpr char const* kFragment = R"(
uniform vec3 u_ratio;
uniform ivec3 u_inputSize;
uniform int u_slice;
void main() {
  ivec3 o = ivec3(ivec2(gl_FragCoord.xy), u_slice);
  vec3 p = vec3(o) * u_ratio;
  vec3 whole = round(p);
  p = mix(p, whole, lessThan(abs(p - whole), vec3(1e-6)));
  ivec3 last = u_inputSize - 1;
#ifdef LINEAR
  ivec3 k0 = min(ivec3(floor(p)), last);
  ivec3 k1 = min(k0 + 1, last);
  vec3 f = clamp(p - vec3(k0), 0.0, 1.0);
  vec4 front = mix(mix(fetchInput(k0), fetchInput(ivec3(k1.x, k0.y, k0.z)), f.x),
                   mix(fetchInput(ivec3(k0.x, k1.y, k0.z)), fetchInput(ivec3(k1.x, k1.y, k0.z)), f.x), f.y);
  vec4 back = mix(mix(fetchInput(ivec3(k0.x, k0.y, k1.z)), fetchInput(ivec3(k1.x, k0.y, k1.z)), f.x),
                  mix(fetchInput(ivec3(k0.x, k1.y, k1.z)), fetchInput(k1), f.x), f.y);
  storeValue(mix(front, back, f.z));
#else
  storeValue(fetchInput(min(ivec3(floor(p + 0.5)), last)));
#endif
}
)";

/// Input position of output sample i for the ratio r.
double position(int i, double r) {
  double const p = i * r;
  double const whole = std::round(p);
  // Snapping removes floating-point drift from the product: 2.9999999999999996 becomes 3, so floor
  // and the nearest rule pick sample 3 instead of sample 2 with a weight near 1.
  return std::abs(p - whole) < kSnap ? whole : p;
}

/// The input samples and weight of the second for output sample i.
struct Neighbours {
  // Lower input sample, or the nearest one for nearest interpolation.
  int first;
  // Upper input sample; it equals first for nearest or when clamped at the last sample.
  int second;
  // Share of second in the blend, from 0 to 1; always 0 for nearest.
  float weight;
};

Neighbours neighbours(int i, double r, int n, bool linear) {
  double const p = position(i, r);
  if (!linear) {
    // Halves round upward and the result is clamped to n - 1: p = 2.5 gives 3, which with n = 3
    // becomes sample 2.
    int const k = std::min(static_cast<int>(std::floor(p + 0.5)), n - 1);
    return {k, k, 0.0f};
  }
  // Both indices are clamped to n - 1, so the upper neighbour never leaves the image; with n = 2,
  // r = 0.5 and i = 3, p = 1.5 gives k0 = k1 = 1, and the weight no longer matters.
  int const k0 = std::min(static_cast<int>(std::floor(p)), n - 1);
  int const k1 = std::min(k0 + 1, n - 1);
  // Clamping keeps the weight within 0 to 1 whatever p - k0 is.
  float const f = static_cast<float>(std::clamp(p - k0, 0.0, 1.0));
  return {k0, k1, f};
}

// Copies whole elements of type T without conversion, so nearest output keeps the exact input
// values; each axis' source index is found once per loop level rather than once per element.
template <typename T>
void resampleNearest(MemImage const& input, MemImage& output, Eigen::Vector3d const& ratio) {
  ImageDescriptor const& in = input.descriptor();
  ImageDescriptor const& out = output.descriptor();
  auto const* source = static_cast<T const*>(input.data());
  auto* target = static_cast<T*>(output.data());
  for (int z = 0; z < out.slices(); ++z) {
    int const kz = neighbours(z, ratio.z(), in.slices(), false).first;
    for (int y = 0; y < out.height(); ++y) {
      int const ky = neighbours(y, ratio.y(), in.height(), false).first;
      for (int x = 0; x < out.width(); ++x) {
        int const kx = neighbours(x, ratio.x(), in.width(), false).first;
        for (int c = 0; c < out.channels(); ++c) target[out.index(x, y, z, c)] = source[in.index(kx, ky, kz, c)];
      }
    }
  }
}

// Works on a float copy of every input element and writes back once through
// Utils::storeFloatElements, so integer pixel types are interpolated in float and converted only
// at the end.
void resampleLinear(MemImage const& input, MemImage& output, Eigen::Vector3d const& ratio) {
  ImageDescriptor const& in = input.descriptor();
  ImageDescriptor const& out = output.descriptor();
  std::vector<float> const samples = Utils::toFloatElements(input);
  std::vector<float> result(out.elementCount());
  auto lerp = [](float a, float b, float f) { return a + (b - a) * f; };
  for (int z = 0; z < out.slices(); ++z) {
    Neighbours const nz = neighbours(z, ratio.z(), in.slices(), true);
    for (int y = 0; y < out.height(); ++y) {
      Neighbours const ny = neighbours(y, ratio.y(), in.height(), true);
      for (int x = 0; x < out.width(); ++x) {
        Neighbours const nx = neighbours(x, ratio.x(), in.width(), true);
        for (int c = 0; c < out.channels(); ++c) {
          auto at = [&](int kx, int ky, int kz) { return samples[in.index(kx, ky, kz, c)]; };
          // Trilinear blend: x first along four edges, then y within the front (nz.first) and back
          // (nz.second) planes, then z between them, in the same order as the shader's mix calls.
          float const front = lerp(lerp(at(nx.first, ny.first, nz.first), at(nx.second, ny.first, nz.first), nx.weight),
                                   lerp(at(nx.first, ny.second, nz.first), at(nx.second, ny.second, nz.first), nx.weight),
                                   ny.weight);
          float const back =
              lerp(lerp(at(nx.first, ny.first, nz.second), at(nx.second, ny.first, nz.second), nx.weight),
                   lerp(at(nx.first, ny.second, nz.second), at(nx.second, ny.second, nz.second), nx.weight), ny.weight);
          result[out.index(x, y, z, c)] = lerp(front, back, nz.weight);
        }
      }
    }
  }
  Utils::storeFloatElements(result, output);
}

/// Output sample spacing over input sample spacing per axis.
Eigen::Vector3d ratios(ImageDescriptor const& input, ImageDescriptor const& output) {
  // Example: input spacing 0.5 mm and output spacing 2 mm give r = 4, so output sample i reads
  // input position 4i.
  return output.spacing().cwiseQuotient(input.spacing());
}

}  // namespace

ImageResamplingAlgorithm::ImageResamplingAlgorithm(SharedImageSet const* input) : m_input(input) {
  // The labels are listed in the order of the Interpolation values, so the chosen index is the
  // enum value.
  interpolation.setAttribute("values", "Nearest,Linear");
  interpolation.setType(Properties::ChoiceType);
  targetSpacing.setAttribute("suffix", "mm");
}

ImageResamplingAlgorithm::~ImageResamplingAlgorithm() = default;

std::optional<ImageDescriptor> ImageResamplingAlgorithm::resampledDescriptor(ImageDescriptor const& input,
                                                                             Eigen::Vector3d const& target) {
  // Both checks run before any division by a spacing, so a zero, negative, infinite or NaN spacing
  // never reaches the count below.
  if (!target.allFinite() || (target.array() <= 0.0).any()) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Target spacing must be positive and finite, got " << target.x() << ", " << target.y() << ", "
                                                                    << target.z());
    return std::nullopt;
  }
  if (!input.spacing().allFinite() || (input.spacing().array() <= 0.0).any()) {
    VALDORAN_LOG(Log::Error, kCategory, "The image's spacing cannot be resampled: " << input.toString());
    return std::nullopt;
  }
  Eigen::Vector3i dimensions;
  // The element count starts at the channel count and grows axis by axis in double, so the size
  // check happens before the int cast below could overflow.
  double elements = input.channels();
  for (int a = 0; a < 3; ++a) {
    double const r = target[a] / input.spacing()[a];
    // Example: n = 5, r = 2 gives 3 outputs at inputs 0, 2 and 4; n = 4, r = 2 gives floor(1.5) +
    // 1 = 2 outputs at inputs 0 and 2; n = 1 gives 1. kSnap keeps a quotient a hair below a whole
    // number from losing its last sample.
    double const count = std::floor((input.dimensions()[a] - 1) / r + kSnap) + 1.0;
    elements *= count;
    // The negated comparison makes a NaN count fail the check as well.
    if (!(elements <= kMaximumElements)) {
      VALDORAN_LOG(Log::Error, kCategory, "Resampling " << input.toString() << " to a spacing of " << target.x()
                                                        << ", " << target.y() << ", " << target.z()
                                                        << " mm gives too large an image");
      return std::nullopt;
    }
    dimensions[a] = static_cast<int>(count);
  }
  // Copying the input descriptor keeps pixel type, channels and the other settings; only
  // dimensions and spacing change, and the spacing keeps the input's metric flag.
  ImageDescriptor output = input;
  output.setDimensions(dimensions);
  output.setSpacing(target, input.isMetric());
  return output;
}

void ImageResamplingAlgorithm::compute() {
  // Status is set to Error and the old output dropped first, so every early return leaves a failed
  // run with nothing to take.
  setStatus(Error);
  m_output.reset();
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kCategory, "No input image given");
    return;
  }
  // An empty copy of the set, which the loop fills frame by frame in input order.
  auto output = m_input->clone(SharedImageSet::NoImages | SharedImageSet::NoElementwiseComponents);
  for (std::size_t i = 0; i < m_input->size(); ++i) {
    auto result = processImage(*m_input->get(static_cast<int>(i)), m_input->elementwiseComponents().components(i));
    // A failed frame discards the partly built set, so the output holds all frames or none.
    if (!result.first) return;
    output->add(result.first);
    // Components and timestamp go to index i, which is the frame just added because frames are
    // added in order.
    output->elementwiseComponents().components(i) = std::move(result.second);
    output->setTimestamp(i, m_input->timestamp(i));
  }
  // The output is stored only after every frame has succeeded.
  m_output = std::move(output);
  setStatus(Success);
}

OwningDataList ImageResamplingAlgorithm::takeOutput() {
  OwningDataList list;
  // Moves the output out, so a second call without a new compute returns an empty list.
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result ImageResamplingAlgorithm::processImage(SharedImage const& image,
                                                                       DataComponentList const& components) const {
  ImageDescriptor const in = image.descriptor();
  // Each frame is sized from its own descriptor, so frames of different extents are resampled
  // independently.
  auto const descriptor = resampledDescriptor(in, targetSpacing.value());
  if (!descriptor) return failure();
  // Any value other than Nearest, including out-of-range ones, selects linear.
  bool const linear = interpolation.value() != Nearest;

  std::shared_ptr<SharedImage> result;
  auto const texture = image.currentRepresentation<GlImage>();
  // The GL path is taken only when the texture is the frame's current form and a context is
  // available; otherwise the memory form is read, and its absence fails the frame.
  if (texture && GL::ContextManager::get().isAvailable()) {
    auto target = std::make_shared<GlImage>(*descriptor);
    if (!resampleGl(*texture, *target, linear)) return failure();
    result = std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(target)));
  } else {
    auto const memory = image.sharedMem();
    if (!memory) {
      VALDORAN_LOG(Log::Error, kCategory, "The image has no memory form: " << in.toString());
      return failure();
    }
    std::shared_ptr<MemImage> target = MemImage::create(*descriptor);
    resampleMem(*memory, *target, linear);
    result = std::make_shared<SharedImage>(std::move(target));
  }

  // Output sample i lies at input position i * r; both images are centred
  // on their own origin, so the output's origin moves by this much.
  Eigen::Vector3d const shift = 0.5 * ((descriptor->dimensions().cast<double>().array() - 1.0) *
                                           descriptor->spacing().array() -
                                       (in.dimensions().cast<double>().array() - 1.0) * in.spacing().array())
                                          .matrix();
  // Example: 4 input samples at 1 mm resampled to 2 mm give 2 outputs and shift = 0.5 * (1 * 2 - 3
  // * 1) = -0.5 mm. The output's first sample then lies at -0.5 - 1 = -1.5 mm from the input
  // centre, on input sample 0. translate post-multiplies, so the shift is applied in the image's
  // own axes.
  Eigen::Affine3d placement(image.matrix());
  placement.translate(shift);
  result->setMatrix(placement.matrix());
  // Mask and modality are carried over from the input frame as they are.
  result->setMask(image.mask());
  result->setModality(image.modality());
  return {result, components};
}

bool ImageResamplingAlgorithm::resampleGl(GlImage const& input, GlImage& output, bool linear) const {
  // Holding the mutex for the whole call means concurrent calls of this const method neither race
  // on the cache nor share an enabled program.
  std::lock_guard<std::mutex> lock(m_programMutex);
  if (!GL::ContextManager::get().ensureCurrent()) return false;
  // The cache key is the full generated source, so each combination of interpolation mode, input
  // fetch code and output pixel type gets its own compiled program.
  std::string const text = std::string(linear ? "#define LINEAR\n" : "") + GL::fetchInputGlsl(input) +
                           GL::storeFromFloatGlsl(output.descriptor().pixelType());
  auto& program = m_programs[text];
  // A program is built on the first use of its key and kept for the algorithm's lifetime.
  if (!program) program = std::make_unique<GL::ImageProgram>(kFragment, text, true);
  if (!program->enable()) return false;
  // The ratios come from the two descriptors, so the shader uses the output's actual spacing
  // rather than reading the parameter again.
  Eigen::Vector3f const r = ratios(input.descriptor(), output.descriptor()).cast<float>();
  program->setArgument("u_input", input);
  program->setArgument("u_ratio", r);
  program->setArgument("u_inputSize", input.descriptor().dimensions());
  bool const done = program->compute(output);
  // The program is disabled after both a successful and a failed compute, before the result is
  // returned.
  program->disable();
  return done;
}

void ImageResamplingAlgorithm::resampleMem(MemImage const& input, MemImage& output, bool linear) const {
  Eigen::Vector3d const r = ratios(input.descriptor(), output.descriptor());
  if (linear) {
    resampleLinear(input, output, r);
    return;
  }
  // Nearest copies in the native pixel type that visitPixelType picks; the second lambda runs for
  // a type it does not recognise and does nothing.
  Utils::visitPixelType(
      input.descriptor().pixelType(), [&](auto tag) { resampleNearest<decltype(tag)>(input, output, r); }, [] {});
}

}  // namespace Valdoran
