#include "IqDemodulation.h"

#include "SignalProcessing.h"

#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/image/IntensityMask.h"
#include "host/imagemath/combineImageDescriptors.h"
#include "imagemath/ImageMath.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Valdoran::US {
namespace {

using namespace ImageMath;
using In = Array<SharedImage const, void, false>;
using SignalLeaf = Array<SharedImage, void, false>;
using SignalView = Array<SharedImage, void, true>;

constexpr int kFastTimeAxis = 1;

/// How the one-column mixing signal is presented with the shape of an input
/// of extents `d`: the axes of size 1 go behind the others, and the axis map
/// tells which input axis each view axis is.
std::pair<Eigen::Vector3i, Eigen::Vector3i> viewShape(Eigen::Vector3i const& d) {
  bool const one[3] = {d[0] == 1, d[1] == 1, d[2] == 1};
  if (one[0] && one[1] && !one[2]) return {{d[2], 1, 1}, {2, 0, 1}};
  if (one[0] && one[2] && !one[1]) return {{d[1], 1, 1}, {1, 2, 0}};
  if (one[0] && !one[1] && !one[2]) return {{d[1], d[2], 1}, {1, 2, 0}};
  if (one[1] && !one[0] && !one[2]) return {{d[0], d[2], 1}, {0, 2, 1}};
  return {d, {0, 1, 2}};
}

/// A float image of `descriptor`: a texture when `onGl` and OpenGL can hold
/// it, else memory.
std::shared_ptr<SharedImage> newImage(ImageDescriptor const& descriptor, bool onGl) {
  if (onGl && GlImage::supports(descriptor.pixelType(), descriptor.channels()) &&
      GL::ContextManager::get().isAvailable())
    return std::make_shared<SharedImage>(std::shared_ptr<Image>(std::make_shared<GlImage>(descriptor)));
  return std::make_shared<SharedImage>(descriptor);
}

/// `image` with the extents `dimensions` (the same element count and
/// memory order), kept in OpenGL when it was there.
std::shared_ptr<SharedImage> reshaped(SharedImage const& image, Eigen::Vector3i const& dimensions) {
  bool const onGl = image.currentRepresentation<GlImage>() != nullptr;
  auto const memory = image.sharedMem();
  ImageDescriptor descriptor = memory->descriptor();
  descriptor.setDimensions(dimensions);
  if (onGl && GL::ContextManager::get().isAvailable())
    return std::make_shared<SharedImage>(
        std::shared_ptr<Image>(std::make_shared<GlImage>(descriptor, memory->data())));
  std::shared_ptr<MemImage> copy = MemImage::create(descriptor);
  std::memcpy(copy->data(), memory->data(), copy->byteSize());
  return std::make_shared<SharedImage>(std::move(copy));
}

/// The pixel type of the filtered IQ image: the input's when it holds signed
/// values the GPU demodulator serves too, else float.
PixelType iqPixelType(PixelType input) {
  return input == PixelType::Float || input == PixelType::HalfFloat || input == PixelType::Short ? input
                                                                                                 : PixelType::Float;
}

/// What tells the input's invalid samples: its own mask, or else NaN in
/// floating-point images (their invalid value by convention). Nothing for
/// other images without a mask: all their samples count.
std::shared_ptr<Mask> validityOf(SharedImage const& image) {
  if (image.mask()) return image.mask();
  PixelType const type = image.descriptor().pixelType();
  if (type == PixelType::Float || type == PixelType::HalfFloat || type == PixelType::Double)
    return std::make_shared<IntensityMask>(type, std::numeric_limits<float>::quiet_NaN());
  return nullptr;
}

/// The value that marks an invalid IQ sample of `type`: -32768 in 16-bit
/// images (which valid values never reach in beamformed data), NaN otherwise.
float invalidValue(PixelType type) {
  return type == PixelType::Short ? -32768.0f : std::numeric_limits<float>::quiet_NaN();
}

/// `image` (as float) with its invalid samples set to 0, so that the
/// low-pass does not spread them into their valid neighbours.
std::shared_ptr<SharedImage> zeroInvalid(SharedImage const& image, std::shared_ptr<Mask> const& validity) {
  In const in(image);
  auto const zeroed = internal::SelectTpl(makeMaskLeaf(in, validity) > 0, in, Scalar<float>(0.0f));
  return std::shared_ptr<SharedImage>(zeroed.evaluateIntoImage<float>(false));
}

/// `selection` evaluated into a new image like `filtered`.
template <typename Selection>
std::shared_ptr<SharedImage> evaluateLike(Selection const& selection, SharedImage const& filtered) {
  auto result = newImage(filtered.descriptor(), filtered.currentRepresentation<GlImage>() != nullptr);
  result->setMatrix(filtered.matrix());
  Array<SharedImage, void, false> destination(*result);
  destination = selection;
  return result;
}

/// `filtered` where `image` (of the same extents) is valid, `invalid` where
/// it is not. The low-pass of a full-scale 16-bit input overshoots its range
/// and the filter saturates it, so that a valid sample may reach -32768, the
/// invalid value: valid samples are kept at -32767 and above instead.
std::shared_ptr<SharedImage> markInvalid(SharedImage const& filtered, SharedImage const& image,
                                         std::shared_ptr<Mask> const& validity, float invalid) {
  auto const valid = makeMaskLeaf(In(image), validity) > 0;
  if (filtered.descriptor().pixelType() != PixelType::Short)
    return evaluateLike(internal::SelectTpl(valid, In(filtered), Scalar<float>(invalid)), filtered);
  auto const lowestValid = internal::BinaryOpTpl(In(filtered), Scalar<float>(invalid + 1.0f), ImgOps::max());
  return evaluateLike(internal::SelectTpl(valid, lowestValid, Scalar<float>(invalid)), filtered);
}

}  // namespace

IqDemodulation::IqDemodulation() = default;

IqDemodulation::~IqDemodulation() = default;

void IqDemodulation::updateCachedSignals(int length, double fs, double f0, double cutoffFactor, int numTaps) const {
  TypedImage<float> const taps = Signal::createFirFilter(Signal::FilterType::Lowpass, static_cast<float>(fs), 0.0f,
                                                         static_cast<float>(f0 * cutoffFactor), numTaps, kFastTimeAxis);
  auto filter = std::make_unique<GlConvolutionFilter>(false);
  filter->setKernel(taps);
  auto resampler = std::make_unique<ImageResamplingAlgorithm>(nullptr);
  resampler->setSequentialMode(true);
  resampler->interpolation.setValue(ImageResamplingAlgorithm::Nearest);
  auto signal = std::make_unique<SharedImage>(Signal::sinusoidComplex(
      static_cast<float>(fs), static_cast<float>(-f0), length, 2.0f, 0.0f, kFastTimeAxis));

  CachedSignals cache;
  cache.filter = std::move(filter);
  cache.resampler = std::move(resampler);
  cache.mixingSignal = std::move(signal);
  cache.numTaps = numTaps;
  cache.fs = fs;
  cache.f0 = f0;
  cache.cutoffFactor = cutoffFactor;
  m_cache = std::move(cache);
}

std::shared_ptr<SharedImage> IqDemodulation::mix(SharedImage const& image) const {
  In const in(image);
  internal::BroadcastChannelsTpl<In> const broadcast(in, 2);
  SharedImage& signal = *m_cache->mixingSignal;
  Eigen::Vector3i const dimensions = image.descriptor().dimensions();
  if (signal.descriptor().dimensions() == dimensions) {
    auto const product = internal::BinaryOpTpl(broadcast, SignalLeaf(signal), ImgOps::mult());
    return std::shared_ptr<SharedImage>(product.evaluateIntoImage<float>(false));
  }

  SignalView view{SignalLeaf(signal)};
  auto const [size, axisMap] = viewShape(dimensions);
  view.setSize(size);
  view.setAxisOrder(axisMap);
  view.setOffset(Eigen::Vector3i::Zero());
  auto const product = internal::BinaryOpTpl(broadcast, view, ImgOps::mult());
  ImageDescriptor const descriptor =
      internal::combineImageDescriptors({broadcast.imgDesc(), view.imgDesc()}, false, PixelType::Float);
  auto mixed = newImage(descriptor, product.deviceStrategy() != DeviceStrategy::CpuOnly);
  Array<SharedImage, float, false> destination(*mixed);
  destination = product;
  // The view's shape lists the same elements in the same order as the input's.
  return descriptor.dimensions() == dimensions ? mixed : reshaped(*mixed, dimensions);
}

std::shared_ptr<SharedImage> IqDemodulation::demodulate(SharedImage const& image, double fs, double f0, int decimation,
                                                        double cutoffFactor, int numTaps) const {
  if (decimation < 1) throw std::invalid_argument("Decimation factor must be positive");
  ImageDescriptor const input = image.descriptor();
  bool const reuse = m_cache && m_cache->fs == fs && m_cache->f0 == f0 && m_cache->cutoffFactor == cutoffFactor &&
                     m_cache->numTaps == numTaps && m_cache->mixingSignal->descriptor().height() == input.height();
  if (!reuse) updateCachedSignals(input.height(), fs, f0, cutoffFactor, numTaps);

  // Invalid samples (beamformed pixels without echo, NaN or the mask's
  // value) enter the low-pass as zeros, and only they are invalid after it.
  std::shared_ptr<Mask> const validity = validityOf(image);
  std::shared_ptr<SharedImage> const mixed = validity ? mix(*zeroInvalid(image, validity)) : mix(image);

  ImageDescriptor filteredDescriptor = input;
  filteredDescriptor.setChannels(2);
  filteredDescriptor.setPixelType(iqPixelType(input.pixelType()));
  auto filtered = newImage(filteredDescriptor, mixed->currentRepresentation<GlImage>() != nullptr);
  filtered->setMatrix(image.matrix());
  if (!m_cache->filter->apply(*mixed, *filtered)) return nullptr;
  float const invalid = invalidValue(filteredDescriptor.pixelType());
  if (validity) filtered = markInvalid(*filtered, image, validity, invalid);

  Eigen::Vector3d const spacing = filtered->descriptor().spacing();
  m_cache->resampler->setTargetSpacing(Eigen::Vector3d(spacing.x(), decimation * spacing.y(), spacing.z()));
  std::shared_ptr<SharedImage> result = m_cache->resampler->processImage(*filtered, DataComponentList()).first;
  // A masked input gives a masked output, so that what follows (the log
  // compression) keeps the invalid samples apart.
  if (result && image.mask())
    result->setMask(std::make_shared<IntensityMask>(result->descriptor().pixelType(), invalid));
  return result;
}

}  // namespace Valdoran::US
