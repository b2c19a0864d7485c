#pragma once

#include "host/algorithm/Progress.h"
#include "host/core/DataComponentBase.h"
#include "host/gl/ContextManager.h"
#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"
#include "host/imagemath/GpuEvaluator.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US::Test {

/// A component that cancels every task of a progress object when it is
/// copied, as the processing of a frame copies the frame's components.
class CancellingComponent : public DataComponentBase {
 public:
  explicit CancellingComponent(Progress& progress) : m_progress(progress) {}
  std::string id() const override { return "CancellingComponent"; }
  std::unique_ptr<DataComponentBase> clone() const override {
    for (auto* task : m_progress.tasks()) task->cancel();
    return std::make_unique<CancellingComponent>(m_progress);
  }
  bool assign(DataComponentBase const&) override { return true; }
  bool equals(DataComponentBase const&) const override { return true; }

 private:
  Progress& m_progress;
};

/// An image whose pixels cannot be read on the CPU: its only form yields no
/// memory copy.
class UnreadableImage : public Image {
 public:
  explicit UnreadableImage(ImageDescriptor const& descriptor) : Image(descriptor) {}
  std::shared_ptr<MemImage> toMem() const override { return nullptr; }
};

/// A float image of `size` and `channels` whose elements are `values` in
/// memory order.
inline std::shared_ptr<SharedImage> floatImage(Eigen::Vector3i const& size, int channels,
                                               std::vector<float> const& values) {
  TypedImage<float> image(ImageDescriptor(PixelType::Float, size, channels));
  EXPECT_EQ(values.size(), image.size());
  std::copy(values.begin(), values.end(), image.pointer());
  return std::make_shared<SharedImage>(std::move(image));
}

/// The elements of `image` (read back to memory) as T.
template <typename T>
std::vector<T> elementsOf(SharedImage const& image) {
  auto memory = image.sharedMem();
  auto const* typed = dynamic_cast<TypedImage<T> const*>(memory.get());
  EXPECT_TRUE(typed) << "the image does not hold " << Utils::pixelTypeName(Utils::pixelTypeId<T>());
  return typed ? std::vector<T>(typed->pointer(), typed->pointer() + typed->size()) : std::vector<T>();
}

/// The two paths of an evaluation: through OpenGL where the expression
/// engine accepts it, or forced onto the CPU.
enum class Path { Gpu, Cpu };

inline std::string pathName(::testing::TestParamInfo<Path> const& info) {
  return info.param == Path::Gpu ? "Gpu" : "Cpu";
}

/// Holds the thread's OpenGL context and, for the CPU path, keeps the
/// expression engine off the GPU.
class PathScope {
 public:
  explicit PathScope(Path path) {
    GL::ContextManager::get().ensureCurrent();
    if (path == Path::Cpu) m_cpuOnly.emplace();
  }

 private:
  std::optional<ImageMath::internal::GpuEvaluator::CpuOnlyScope> m_cpuOnly;
};

/// Components with a frame geometry whose image descriptor (16-bit, two
/// channels) is valid and whose prescan descriptor is not.
inline DataComponentList geometryComponents() {
  auto geometry = std::make_unique<FrameGeometryLinear>();
  geometry->setImgDesc(ImageDescriptor(PixelType::Short, {32, 64, 1}, 2));
  DataComponentList list;
  list.add(std::make_unique<FrameGeometryMetadata>(std::move(geometry)));
  return list;
}

/// The geometry of the first frame-geometry component of `components`.
inline FrameGeometry const* geometryOf(DataComponentList const& components) {
  auto const* metadata = components.get<FrameGeometryMetadata>();
  return metadata ? metadata->frameGeometry() : nullptr;
}

}  // namespace Valdoran::US::Test
