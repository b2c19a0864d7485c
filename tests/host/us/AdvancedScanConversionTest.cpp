/*
 * Tests an ultrasound scan conversion algorithm that turns a prescan image, described by a frame
 * geometry and metadata marking it unconverted, into a scan-converted image. The helpers build a
 * prescan image with a linear intensity pattern, a component list describing it and a convex
 * geometry. Most tests call processImage directly and check the output's sampling, spacing, mask
 * and metadata, or its refusals. The last test runs compute on a two-image set and looks the
 * algorithm up by display name through the registry.
 */
#include "host/us/AdvancedScanConversion.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/Log.h"
#include "host/image/IntensityMask.h"
#include "host/image/TypedImage.h"
#include "host/us/FanMask.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Valdoran::US {
namespace {

// A NaN depth has to be refused just like a zero or negative one.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

/// A prescan image whose sample (i, j) is 3 i + 0.5 j.
template <typename T>
std::shared_ptr<SharedImage> prescan(int lines, int samples) {
  // Lines run along x and samples along y, with 0.5 per line and 0.25 per sample.
  ImageDescriptor d(Utils::pixelTypeId<T>(), Eigen::Vector3i(lines, samples, 1));
  d.setSpacing(Eigen::Vector3d(0.5, 0.25, 1.0));
  TypedImage<T> image(d);
  for (int j = 0; j < samples; ++j)
    for (int i = 0; i < lines; ++i) image.at(i, j) = static_cast<T>(3 * i + (std::is_integral_v<T> ? j : 0.5 * j));
  return std::make_shared<SharedImage>(std::move(image));
}

DataComponentList describedBy(FrameGeometry const& geometry) {
  DataComponentList list;
  // The geometry is cloned, so the caller keeps its own, and the metadata marks the image as not
  // yet converted, which processImage requires.
  list.add(std::make_unique<FrameGeometryMetadata>(geometry.clone()));
  auto metadata = std::make_unique<UltrasoundMetadata>();
  metadata->setScanConverted(false);
  list.add(std::move(metadata));
  return list;
}

std::unique_ptr<FrameGeometryConvex> convex() {
  auto g = std::make_unique<FrameGeometryConvex>();
  // With a depth of 20 the geometry is valid; the size test breaks it one property at a time.
  g->setShortRadius(15.0);
  g->setOpeningAngle(25.0);
  g->setDepth(20.0);
  return g;
}

TEST(AdvancedScanConversion, SamplesThePrescanImageWhereTheGeometryPutsEachPixel) {
  auto const geometry = convex();
  auto const image = prescan<float>(30, 80);
  AdvancedScanConversion algorithm(nullptr);
  auto [output, list] = algorithm.processImage(*image, describedBy(*geometry));
  ASSERT_TRUE(output);
  FrameGeometry const& out = *list.get<FrameGeometryMetadata>()->frameGeometry();
  EXPECT_TRUE(list.get<UltrasoundMetadata>()->isScanConverted());
  ImageDescriptor const& d = out.imgDesc();
  // The output spacing is isotropic and equals the finer of the two prescan spacings.
  EXPECT_EQ(d.spacing(), Eigen::Vector3d(0.25, 0.25, 1.0));
  EXPECT_TRUE(dynamic_cast<FanMask const*>(output->mask().get()));

  auto const& pixels = dynamic_cast<TypedImage<float> const&>(*output->mem());
  int inside = 0;
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) {
      // Each pixel centre goes from texture coordinates to image space, and toNormalised then
      // places it in the fan, where both coordinates lie in [0, 1] only inside.
      Eigen::Vector4d const p =
          d.textureToImageMatrix() * Eigen::Vector4d((x + 0.5) / d.width(), (y + 0.5) / d.height(), 0.5, 1);
      Eigen::Vector2d const n = out.toNormalised(Eigen::Vector2d(p.x(), p.y()) - out.offset());
      bool const isInside = n.minCoeff() >= 0.0 && n.maxCoeff() <= 1.0;
      if (!isInside) {
        // Float pixels outside the fan hold NaN.
        ASSERT_TRUE(std::isnan(pixels.at(x, y))) << x << "," << y;
        continue;
      }
      ++inside;
      // The pattern is linear, so bilinear sampling reproduces it away from the clamped edges.
      double const i = n.x() * 30 - 0.5, j = n.y() * 80 - 0.5;
      // Near the borders the sampler clamps, so the linear formula no longer holds there and those
      // pixels go unchecked.
      if (i >= 0 && i <= 29 && j >= 0 && j <= 79) {
        ASSERT_NEAR(pixels.at(x, y), 3 * i + 0.5 * j, 1e-3) << x << "," << y;
      }
    }
  // Without this check, an output with almost no pixels inside the fan would pass the loop.
  EXPECT_GT(inside, d.width() * d.height() / 3);
}

TEST(AdvancedScanConversion, IntegerImagesTakeTheNearestSampleAndMaskedSamplesStayInvalid) {
  FrameGeometryLinear geometry;
  geometry.setWidth(15.0);
  geometry.setDepth(20.0);
  auto const image = prescan<short>(30, 80);
  // The mask's invalid value is 6, and 3 * 2 + 0 = 6, so only sample (2, 0) matches it.
  image->setMask(std::make_shared<IntensityMask>(PixelType::Short, 6.0f));  // sample (2, 0) is invalid
  AdvancedScanConversion algorithm(nullptr);
  auto [output, list] = algorithm.processImage(*image, describedBy(geometry));
  ASSERT_TRUE(output);
  ImageDescriptor const& d = output->descriptor();
  // 15 / 0.25 = 60 and 20 / 0.25 = 80.
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(60, 80, 1));  // 15 x 20 mm at 0.25 mm
  auto const& pixels = dynamic_cast<TypedImage<short> const&>(*output->mem());
  // Output pixel (x, y) lies on line x / 2 and sample y.
  EXPECT_EQ(pixels.at(21, 10), 3 * 10 + 10);
  EXPECT_EQ(pixels.at(4, 0), -32768);
  auto const* mask = dynamic_cast<IntensityMask const*>(output->mask().get());
  ASSERT_TRUE(mask);
  EXPECT_EQ(mask->invalidValue(), -32768.0f);
}

TEST(AdvancedScanConversion, RefusesWhatItCannotConvert) {
  auto const geometry = convex();
  auto const image = prescan<float>(8, 8);
  AdvancedScanConversion algorithm(nullptr);
  Log::Capture log;
  DataComponentList converted = describedBy(*geometry);
  converted.get<UltrasoundMetadata>()->setScanConverted(true);
  // Already converted input and input without components both give no image.
  EXPECT_FALSE(algorithm.processImage(*image, converted).first);
  EXPECT_FALSE(algorithm.processImage(*image, DataComponentList()).first);

  // A sample spacing of zero makes the prescan descriptor degenerate.
  ImageDescriptor zero = image->descriptor();
  zero.setSpacing(Eigen::Vector3d(0.5, 0.0, 1.0));
  FrameGeometryConvex degenerate = *geometry;
  degenerate.setImgDescPrescan(zero);
  // Clearing the log drops the earlier refusals, so exactly one message must come from this call.
  log.clear();
  auto [none, list] = algorithm.processImage(*image, describedBy(degenerate));
  EXPECT_FALSE(none);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(log.count(), 1u);
}

/// Geometries of no depth and absurd output sizes are refused with the value
/// named, before anything is allocated (a given descriptor of 100000 x
/// 100000 pixels once let std::bad_alloc escape).
TEST(AdvancedScanConversion, RefusesGeometriesWithoutDepthOrOfAbsurdSize) {
  struct Case {
    char const* name;
    std::unique_ptr<FrameGeometry> geometry;
    char const* message;
  };
  auto withDepth = [](double depth) {
    auto g = convex();
    g->setDepth(depth);
    return g;
  };
  auto withImage = [](Eigen::Vector3i size) {
    auto g = convex();
    ImageDescriptor d(PixelType::Float, size, 1);
    d.setSpacing(Eigen::Vector3d(0.1, 0.1, 1.0));
    g->setImgDesc(d);
    return g;
  };
  // 16384 * 16384 * 2 = 536870912, twice the limit of 268435456 elements.
  Case cases[] = {
      {"depth 0", withDepth(0.0), "The frame geometry's depth 0 mm holds no image: it must be a positive finite number"},
      {"depth NaN", withDepth(kNan), "The frame geometry's depth nan mm holds no image: it must be a positive finite number"},
      {"depth -30", withDepth(-30.0),
       "The frame geometry's depth -30 mm holds no image: it must be a positive finite number"},
      {"image of 100000 x 100000", withImage({100000, 100000, 1}),
       "an image of 100000 x 100000 x 1 pixels with 1 channel exceeds 16384 pixels along an axis"},
      {"image of 16384 x 16384 x 2", withImage({16384, 16384, 2}), "has 536870912 elements, more than 268435456"},
  };
  auto const image = prescan<float>(8, 8);
  AdvancedScanConversion const algorithm(nullptr);
  for (auto const& c : cases) {
    // A fresh capture for each case keeps earlier messages from matching.
    Log::Capture log(Log::Error);
    auto [converted, list] = algorithm.processImage(*image, describedBy(*c.geometry));
    EXPECT_FALSE(converted) << c.name;
    EXPECT_TRUE(list.empty()) << c.name;
    EXPECT_TRUE(log.contains(Log::Error, c.message, "AdvancedScanConversion")) << c.name;
  }
}

TEST(AdvancedScanConversion, ConvertsSetsAndIsFoundByItsDisplayName) {
  auto const geometry = convex();
  SharedImageSet set;
  set.add(prescan<float>(16, 40));
  set.add(prescan<float>(16, 40));
  set.components() = describedBy(*geometry);
  AdvancedScanConversion algorithm(&set);
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  auto output = algorithm.takeOutput();
  auto const* result = dynamic_cast<SharedImageSet const*>(output.get(0));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->size(), 2u);
  EXPECT_TRUE(result->components().get<UltrasoundMetadata>()->isScanConverted());
  EXPECT_TRUE(result->components().get<FrameGeometryMetadata>()->frameGeometry()->imgDesc().isValid());

  // Stream executors ask the registry by display name; the host's algorithm answers.
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor("Advanced Scan-conversion", true);
  ASSERT_TRUE(descriptor);
  EXPECT_EQ(descriptor->id, "Valdoran.AdvancedScanConversion");
  // The descriptor builds the algorithm from the set, and it rejects an empty data list.
  auto made = descriptor->create({&set});
  EXPECT_TRUE(dynamic_cast<AdvancedScanConversion*>(made.get()));
  EXPECT_FALSE(descriptor->compatible({}));
}

}  // namespace
}  // namespace Valdoran::US
