#pragma once

#include "imagemath/evaluation/AssignLoop.h"
#include "imagemath/evaluation/ConversionContext.h"
#include "imagemath/evaluation/NodeEvaluation.h"
#include "imagemath/nodes/Array.h"
#include "imagemath/nodes/checkMasksPresent.h"

#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/image/SharedImage.h"
#include "host/imagemath/ArrayGlBase.h"

#include <omp.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace Valdoran::ImageMath::internal {

/// The element type in which a CPU evaluation reads images of these element
/// types: their own when they agree, else float when float represents every
/// one of them exactly (8- and 16-bit integers, float), else double.
inline PixelType commonElementType(std::vector<PixelType> const& types) {
  if (types.empty()) return PixelType::Double;
  if (std::all_of(types.begin(), types.end(), [&](PixelType t) { return t == types.front(); })) return types.front();
  bool const floatHoldsAll = std::all_of(types.begin(), types.end(), [](PixelType t) {
    return t == PixelType::Char || t == PixelType::UChar || t == PixelType::Short || t == PixelType::UShort ||
           t == PixelType::Float;
  });
  return floatHoldsAll ? PixelType::Float : PixelType::Double;
}

/// The element type of a memory image (half-float images are held as float).
inline PixelType memoryElementType(MemImage const& memory) {
  return memory.descriptor().pixelType() == PixelType::HalfFloat ? PixelType::Float : memory.descriptor().pixelType();
}

/// The shared images that the image leaves of a tree read, each once.
inline void collectLeafImages(GlExprInterface const& node, std::vector<SharedImage const*>& images) {
  if (auto const* leaf = dynamic_cast<ArrayGlBase const*>(&node)) {
    if (auto const* image = leaf->glSourceImage(); image && std::find(images.begin(), images.end(), image) == images.end())
      images.push_back(image);
    return;
  }
  for (auto const* child : node.children()) collectLeafImages(*child, images);
}

/// A copy of `memory` with elements of type T (exact for the types that
/// `commonElementType` picks), keeping its descriptor's shift and scale.
template <typename T>
std::shared_ptr<MemImage> convertedCopy(MemImage const& memory) {
  ImageDescriptor descriptor = memory.descriptor();
  descriptor.setPixelType(Utils::pixelTypeId<T>());
  auto copy = std::make_shared<TypedImage<T>>(descriptor);
  Utils::visitPixelType(
      memory.descriptor().pixelType(),
      [&](auto tag) {
        using S = decltype(tag);
        auto const* source = static_cast<S const*>(memory.data());
        T* target = copy->pointer();
        for (std::size_t i = 0, n = copy->size(); i < n; ++i) target[i] = static_cast<T>(source[i]);
      },
      [] {});
  return copy;
}

/// The elements below which the CPU loop does not share its work: starting
/// a thread team costs more than a smaller image takes.
constexpr std::int64_t kElementsPerThread = 1 << 15;

/// The CPU loop over a typed destination view: every element of the view
/// takes the typed expression's value. The rows of all slices are split
/// among the OpenMP default team, so that a single slice is shared too, but
/// never among more threads than the expression's per-thread caches have
/// entries, than there are rows, or than there are kElementsPerThread
/// elements. Throws std::invalid_argument, before any element is written,
/// when an image of the expression does not hold the elements the loop would
/// read.
template <typename V, typename Expression>
void assignTyped(Array<TypedImage<V>, V, false> const& destination, Expression const& expression) {
  ImageDescriptor const& d = destination.image().descriptor();
  AssignLoopRecord<Array<TypedImage<V>, V, false>, Expression> const record{
      &destination, &expression, &d,
      static_cast<std::int64_t>(d.width()) * d.height() * d.channels(),
      destination.dataPointer(), d.slices(), d.height(), d.width(), d.channels()};
  if (!covers(expression, Coverage{d.width(), d.height(), d.slices(), d.channels()}))
    throw std::invalid_argument("An image of the expression does not cover the destination " + d.toString());
  std::int64_t const rows = static_cast<std::int64_t>(d.slices()) * d.height();
  std::int64_t const elements = rows * d.width() * d.channels();
  std::int64_t const wanted = std::min<std::int64_t>({omp_get_max_threads(), cacheEntries(expression), rows,
                                                      elements / kElementsPerThread});
  int const threads = static_cast<int>(std::max<std::int64_t>(1, wanted));
#pragma omp parallel num_threads(threads)
  assignLoopBody(record);
}

/// The CPU branch for destination element type V and read type T.
template <typename V, typename T, typename ImageType, typename E, typename Expression>
void assignOnCpu(Array<ImageType, E, false> const& destination, MemImage& memory, Expression const& expression,
                 ConversionContext const& context) {
  auto const typed = convertNode<T>(expression, context);
  Array<TypedImage<V>, V, false> typedDestination(dynamic_cast<TypedImage<V>&>(memory), destination.raw(),
                                                  destination.magFilter(), destination.wrap(),
                                                  destination.borderColor());
  typedDestination.setDeviceStrategy(destination.deviceStrategy());
  assignTyped(typedDestination, typed);
}

/// Calls f with a value of the element type of `type` (float for half
/// float); returns false for types without one.
template <typename F>
bool withElementType(PixelType type, F&& f) {
  return Utils::visitPixelType(
      type,
      [&](auto tag) {
        f(tag);
        return true;
      },
      [] { return false; });
}

/// Evaluates `expression` into the image of `destination`: on the GPU when the
/// host's evaluator takes it, else on the CPU.
///
/// The CPU branch views the destination's memory copy with its element type V
/// (a declared element type for float and 8-bit destinations) and reads the
/// expression's images with one element type T: their own when they all agree
/// (and, for a destination without declared type, agree with V), else a type
/// that holds all of them (float or double), through converted copies. No
/// image is ever read as another element type than its own.
///
/// A half-float destination's memory holds halves (`halfTowardZero`), as its
/// texture would, whichever path computes it.
///
/// Refused with std::invalid_argument, before anything is written: on both
/// paths, before either runs, a mask leaf without a mask and images that do
/// not cover the destination (an image read by linear index without the
/// destination's layout, fewer channels than asked for); on the CPU path an image without memory copy
/// and a declared destination whose memory holds another element type. A
/// destination without memory copy is left unchanged; one of a pixel type
/// without CPU case is only marked changed.
template <typename E, typename Expression>
void assignExpression(Array<SharedImage, E, false>& destination, Expression const& expression) {
  // Refusals come before either path, so that the GPU refuses what the CPU
  // refuses, with the same error (a shader would read a smaller image at its
  // edge and a missing channel as 0).
  checkMasksPresent(expression);
  ImageDescriptor const d = destination.image().descriptor();
  if (!covers(expression, Coverage{d.width(), d.height(), d.slices(), d.channels()}))
    throw std::invalid_argument("An image of the expression does not cover the destination " + d.toString());
  if (destination.assignGl(expression)) return;
  std::shared_ptr<MemImage> memory = destination.image().sharedMem();
  if (!memory) return;
  PixelType const destinationType = memoryElementType(*memory);
  if (!Utils::isMemoryPixelType(destinationType)) {
    destination.image().setDirtyMem();
    return;
  }

  std::vector<SharedImage const*> images;
  collectLeafImages(expression, images);
  std::vector<std::pair<SharedImage const*, std::shared_ptr<MemImage const>>> inputs;
  std::vector<PixelType> readTypes;
  for (auto const* image : images) {
    auto input = image->sharedMem();
    if (!input) throw std::invalid_argument("An image of the expression has no memory copy");
    readTypes.push_back(memoryElementType(*input));
    inputs.emplace_back(image, std::move(input));
  }

  PixelType viewType = destinationType;
  if constexpr (!std::is_void_v<E>) {
    viewType = Utils::pixelTypeId<E>();
    if (destinationType != viewType)
      throw std::invalid_argument("The destination's memory holds " + Utils::pixelTypeName(destinationType) +
                                  " elements, not " + Utils::pixelTypeName(viewType));
  } else {
    readTypes.push_back(destinationType);
  }
  PixelType const readType = readTypes.empty() ? viewType : commonElementType(readTypes);

  ConversionContext context;
  withElementType(readType, [&](auto readTag) {
    using T = decltype(readTag);
    for (auto const& [image, input] : inputs)
      if (memoryElementType(*input) != readType) context.setView(*image, convertedCopy<T>(*input));
    withElementType(viewType, [&](auto viewTag) {
      using V = decltype(viewTag);
      if constexpr (std::is_void_v<E> || std::is_same_v<V, E>) {
        // A destination without declared type reads as V, float or double.
        if constexpr (std::is_void_v<E> && !std::is_same_v<T, V> && !std::is_same_v<T, float> &&
                      !std::is_same_v<T, double>) {
          return;
        } else {
          assignOnCpu<V, T>(destination, *memory, expression, context);
        }
      }
    });
  });
  destination.image().setDirtyMem();
}

/// The CPU loop alone, for a typed destination view and a typed expression.
template <typename V, typename Expression>
void assignExpression(Array<TypedImage<V>, V, false>& destination, Expression const& expression) {
  assignTyped(destination, expression);
}

/// A new image holding the expression's values with element type T: a
/// texture-backed image unless the expression is `DeviceStrategy::CpuOnly`
/// (or no texture can hold the result), else a memory image. With
/// `resetShiftScale` the image has shift 0 and scale 1, else the
/// expression's.
template <typename T, typename Expression>
std::unique_ptr<SharedImage> evaluateIntoImage(Expression const& expression, bool resetShiftScale) {
  DeviceStrategy const strategy = expression.deviceStrategy();
  ImageDescriptor descriptor = expression.imgDesc();
  descriptor.setPixelType(Utils::pixelTypeId<T>());
  if (resetShiftScale) {
    descriptor.setShift(0.0);
    descriptor.setScale(1.0);
  }
  std::unique_ptr<SharedImage> result;
  if (strategy != DeviceStrategy::CpuOnly && GlImage::supports(descriptor.pixelType(), descriptor.channels()) &&
      GL::ContextManager::get().isAvailable())
    result = std::make_unique<SharedImage>(std::shared_ptr<Image>(std::make_shared<GlImage>(descriptor)));
  else
    result = std::make_unique<SharedImage>(descriptor);
  Array<SharedImage, T, false> destination(*result);
  assignExpression(destination, expression);
  return result;
}

}  // namespace Valdoran::ImageMath::internal
