#include "IqDemodulation.h"

#include "SignalProcessing.h"

#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/imagemath/combineImageDescriptors.h"
#include "imagemath/ImageMath.h"

#include <cstring>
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

  std::shared_ptr<SharedImage> const mixed = mix(image);

  ImageDescriptor filteredDescriptor = input;
  filteredDescriptor.setChannels(2);
  filteredDescriptor.setPixelType(iqPixelType(input.pixelType()));
  auto filtered = newImage(filteredDescriptor, mixed->currentRepresentation<GlImage>() != nullptr);
  filtered->setMatrix(image.matrix());
  if (!m_cache->filter->apply(*mixed, *filtered)) return nullptr;

  Eigen::Vector3d const spacing = filtered->descriptor().spacing();
  m_cache->resampler->setTargetSpacing(Eigen::Vector3d(spacing.x(), decimation * spacing.y(), spacing.z()));
  return m_cache->resampler->processImage(*filtered, DataComponentList()).first;
}

}  // namespace Valdoran::US
