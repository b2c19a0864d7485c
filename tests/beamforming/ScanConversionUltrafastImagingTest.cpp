/*
 * Tests GPU scan conversion of prescan ultrasound images against a CPU recomputation of the same
 * mapping. The helpers fill prescan images with a known smooth pattern and wrap them in an image
 * set that carries frame geometry and ultrasound metadata components. They then run the algorithm
 * and take its first output set. compareWithMapping maps each output pixel back through the output
 * geometry into normalised prescan coordinates and samples the prescan image the way the program
 * should: bilinear for float, nearest otherwise. The fixture registers the plugin repository and
 * fails any TEST_F without a headless OpenGL context; the plain TEST cases at the end use no
 * fixture.
 */
#include "beamforming/ScanConversionUltrafastImaging.h"

#include "acquisition/FrameAcquisition.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/gl/ContextManager.h"
#include "host/gl/ImageProgram.h"
#include "host/image/IntensityMask.h"
#include "host/stream/ImageStream.h"
#include "host/stream/StreamAlgorithmExecutor.h"
#include "host/us/FanMask.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"
#include "host/us/UltrasoundSweep.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <type_traits>
#include <limits>
#include <memory>

namespace Valdoran::US {
namespace {

// Log category that every log.contains check in this file matches against.
constexpr char const* kCategory = "ScanConversionUltrafastImaging";

/// A prescan sample pattern: smooth along both axes, distinct per slice,
/// every value at least 1.
double pattern(int i, int j, int slice) { return 5.0 + 0.75 * i + 0.01 * j * j / 4.0 + 40.0 * slice; }

/// A prescan image of W lines by H samples (float, 16-bit or 8-bit) holding `pattern`.
std::shared_ptr<SharedImage> prescanImage(PixelType type, int lines, int samples, int slices = 1, int channels = 1) {
  // Width is the number of lines, height the number of samples per line, depth the slice count.
  ImageDescriptor d(type, Eigen::Vector3i(lines, samples, slices), channels);
  // The tests below expect the 0.25 mm sample spacing to become the output's isotropic pixel
  // spacing, e.g. 10 x 20 mm turning into 40 x 80 pixels.
  d.setSpacing(Eigen::Vector3d(0.3, 0.25, 1.0));
  auto image = std::make_shared<SharedImage>(d);
  // Generic lambda: T is deduced from the element pointer, so one loop nest fills float, short and
  // unsigned char buffers alike.
  auto fill = [&](auto* elements) {
    using T = std::remove_pointer_t<decltype(elements)>;
    for (int z = 0; z < slices; ++z)
      for (int j = 0; j < samples; ++j)
        for (int i = 0; i < lines; ++i)
          for (int c = 0; c < channels; ++c) {
            // Each channel is offset by its index, so channels differ by exactly 1.
            double const value = pattern(i, j, z) + c;
            // Integer types store the rounded value, e.g. pattern(1, 0, 0) = 5.75 is stored as 6,
            // while float keeps 5.75.
            elements[d.index(i, j, z, c)] = static_cast<T>(type == PixelType::Float ? value : std::round(value));
          }
  };
  void* data = image->mem()->data();
  // Only the branch matching the pixel type runs; other pixel types are left unfilled.
  if (type == PixelType::Float) fill(static_cast<float*>(data));
  if (type == PixelType::Short) fill(static_cast<short*>(data));
  if (type == PixelType::UChar) fill(static_cast<unsigned char*>(data));
  // Memory was written directly through the raw pointer, so it is marked dirty afterwards.
  image->setDirtyMem();
  // Matches the modality prescanSet gives the set, which createCompatible checks for.
  image->setModality(4);
  return image;
}

// The defaults 40 x 60.1 mm give the 160 x 241 output checked in the derivation test.
std::unique_ptr<FrameGeometryLinear> ultrafastLinearGeometry(double width = 40.0, double depth = 60.1) {
  auto g = std::make_unique<FrameGeometryLinear>();
  g->setWidth(width);
  g->setDepth(depth);
  return g;
}

// A fan of 35 degrees opening, 20 mm short radius and 30 mm depth, used wherever a non-linear
// mapping is wanted.
std::unique_ptr<FrameGeometry> convexGeometry() {
  auto g = std::make_unique<FrameGeometryConvex>();
  g->setShortRadius(20.0);
  g->setOpeningAngle(35.0);
  g->setDepth(30.0);
  return g;
}

// Prescan input must say it is not scan-converted; scan-converted input is refused. The 32
// scanlines are checked to reach the output unchanged.
UltrasoundMetadata prescanMetadata() {
  UltrasoundMetadata m;
  m.setScanConverted(false);
  m.setNumScanlines(32);
  return m;
}

/// A channel-data-derived prescan set (modality 4) whose own components hold
/// the geometry and metadata.
std::unique_ptr<SharedImageSet> prescanSet(std::vector<std::shared_ptr<SharedImage>> const& images,
                                           FrameGeometry const* geometry, UltrasoundMetadata const* metadata) {
  // Null geometry or metadata simply leaves that component out; the missing-metadata cases rely on
  // this.
  auto set = std::make_unique<SharedImageSet>();
  set->setModality(4);
  for (auto const& image : images) set->add(image);
  // The geometry is cloned and the metadata copied, so the set does not depend on the caller's
  // objects after this returns.
  if (geometry) set->components().add(std::make_unique<FrameGeometryMetadata>(geometry->clone()));
  if (metadata) set->components().add(std::make_unique<UltrasoundMetadata>(*metadata));
  return set;
}

// Returns null when the algorithm produced nothing. Otherwise it takes ownership of the first
// output element, cast to an image set.
std::unique_ptr<SharedImageSet> converted(ScanConversionUltrafastImaging& algorithm) {
  auto output = algorithm.takeOutput();
  if (output.empty()) return nullptr;
  return std::unique_ptr<SharedImageSet>(static_cast<SharedImageSet*>(output.take(0).release()));
}

// Sweeps hold their geometry directly, other sets through a FrameGeometryMetadata component, as
// the sweep test checks.
FrameGeometry const& geometryOf(SharedImageSet const& set) {
  if (auto const* sweep = dynamic_cast<UltrasoundSweep const*>(&set)) return *sweep->frameGeometry();
  return *set.components().get<FrameGeometryMetadata>()->frameGeometry();
}

/// A mask without an OpenGL form.
struct CpuOnlyMask : Mask {
  std::uint8_t maskValue(int, int, int, float const*) const override { return 255; }
};

class ScanConversionUltrafastImagingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The plugin repository is registered before each test and removed in TearDown, so its
    // resources are available only during the test.
    Resource::addRepository(&m_repository);
    // A fatal failure in SetUp stops gtest from running the test body, so no GL-dependent test
    // runs without a context.
    if (!GL::ContextManager::get().isAvailable()) GTEST_FAIL() << "headless OpenGL is not available";
  }
  void TearDown() override { Resource::removeRepository(&m_repository); }

  Repository_ValdoranSonbrelPlugin m_repository;
  // Unconverted metadata shared as input by most tests.
  UltrasoundMetadata metadata = prescanMetadata();
};

/// The prescan value at normalised coordinates n as the program defines it:
/// bilinear between texel centres for float, the nearest sample otherwise.
double expectedSample(MemImage const& prescan, Eigen::Vector2d const& n, int slice, bool bilinear) {
  int const w = prescan.descriptor().width();
  int const h = prescan.descriptor().height();
  double const px = n.x() * w - 0.5;
  double const py = n.y() * h - 0.5;
  auto at = [&](int i, int j) {
    // Clamping repeats the edge texels, so positions beyond the outer texel centres take the edge
    // value.
    return prescan.valueAsDouble(std::clamp(i, 0, w - 1), std::clamp(j, 0, h - 1), slice, 0);
  };
  if (!bilinear) return at(static_cast<int>(std::floor(px + 0.5)), static_cast<int>(std::floor(py + 0.5)));
  int const i = static_cast<int>(std::floor(px));
  int const j = static_cast<int>(std::floor(py));
  double const fx = px - i;
  double const fy = py - j;
  // With fx = 0.5 and fy = 0, this is the plain average of at(23, j) and at(24, j).
  return (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j)) + fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
}

// inside and outside count pixels clearly within and clearly outside the frame; wrong counts
// mismatches among both. Pixels within the margin of the edge are in neither count.
struct Comparison {
  int inside = 0;
  int outside = 0;
  int wrong = 0;
};

/// Compares every pixel of `output` against the geometry's mapping evaluated
/// in C++; pixels within `margin` of the frame's edge (normalised) are skipped.
Comparison compareWithMapping(SharedImage& output, FrameGeometry const& geometry, MemImage const& prescan,
                              double invalid, bool bilinear, double tolerance, double margin = 1e-3) {
  Comparison result;
  MemImage const& pixels = *output.mem();
  ImageDescriptor const& d = pixels.descriptor();
  // Maps texture coordinates in [0, 1] to the image space in which the geometry is defined.
  Eigen::Matrix4d const toImage = geometry.imgDesc().textureToImageMatrix();
  for (int z = 0; z < d.slices(); ++z)
    for (int y = 0; y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        // Each pixel is taken at its centre and at mid-slice depth.
        Eigen::Vector4d const p = toImage * Eigen::Vector4d((x + 0.5) / d.width(), (y + 0.5) / d.height(), 0.5, 1.0);
        // Normalised coordinates lie in [0, 1] on both axes exactly inside the frame, with x along
        // the lines and y along the samples.
        Eigen::Vector2d const n = geometry.toNormalised(Eigen::Vector2d(p.x(), p.y()) - geometry.offset());
        double const value = pixels.valueAsDouble(x, y, z, 0);
        double const low = std::min(n.x(), n.y());
        double const high = std::max(n.x(), n.y());
        // A pixel counts as inside only when both coordinates are more than margin from 0 and 1.
        if (low > margin && high < 1.0 - margin) {
          ++result.inside;
          double const expected = expectedSample(prescan, n, z, bilinear);
          // Relative tolerance with a floor of 1: expected 50 at 1e-3 allows 0.05. The negated <=
          // also counts a NaN output as wrong.
          if (!(std::abs(value - expected) <= tolerance * std::max(1.0, std::abs(expected)))) ++result.wrong;
        } else if (low < -margin || high > 1.0 + margin || std::isnan(low)) {
          ++result.outside;
          // NaN never compares equal, so a NaN invalid value needs isnan.
          bool const isInvalid = std::isnan(invalid) ? std::isnan(value) : value == invalid;
          if (!isInvalid) ++result.wrong;
        }
      }
  return result;
}

TEST_F(ScanConversionUltrafastImagingTest, ConvertsAFanOfFloatSamplesAsTheGeometryMapsThem) {
  auto geometry = convexGeometry();
  auto const image = prescanImage(PixelType::Float, 48, 120);
  auto set = prescanSet({image}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  // Status 0 here means success; the refusal tests below expect 1.
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  ASSERT_EQ(output->size(), 1u);
  auto const result = compareWithMapping(*output->get(0), geometryOf(*output), *image->mem(),
                                         std::numeric_limits<double>::quiet_NaN(), true, 1e-3);
  // The lower bounds make sure the comparison actually covered both the fan and the area around
  // it.
  EXPECT_GT(result.inside, 1000);
  EXPECT_GT(result.outside, 100);
  EXPECT_EQ(result.wrong, 0);
  // No input mask: the output is masked by the fan of the output geometry.
  auto const* fan = dynamic_cast<FanMask const*>(output->get(0)->mask().get());
  ASSERT_TRUE(fan);
  // The mask's geometry must match the output geometry, so the mask cuts exactly along the
  // converted fan's edge.
  EXPECT_TRUE(fan->geometry().isApprox(geometryOf(*output), true));
}

TEST_F(ScanConversionUltrafastImagingTest, ConvertsSteeredFramesAndEverySliceOfVolumes) {
  auto geometry = std::make_unique<FrameGeometryConvexSteered>();
  geometry->setShortRadius(25.0);
  geometry->setOpeningAngle(30.0);
  geometry->setSteeringAngle(8.0);
  geometry->setDepth(35.0);
  // Three slices make a volume; pattern adds 40 per slice, so mixing up slices would fail the
  // comparison.
  auto const image = prescanImage(PixelType::Float, 40, 100, 3);
  // The NaN intensity mask on the input marks NaN samples invalid.
  image->setMask(std::make_shared<IntensityMask>(PixelType::Float, std::numeric_limits<float>::quiet_NaN()));
  auto set = prescanSet({image}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  // A volume input builds the program with MULTIPLE_IMAGES defined; a single slice gives #undef,
  // as checked further down.
  EXPECT_EQ(algorithm.program().defines(), "#define MULTIPLE_IMAGES");
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  // Every slice is converted, not only the first.
  EXPECT_EQ(output->get(0)->descriptor().slices(), 3);
  auto const result = compareWithMapping(*output->get(0), geometryOf(*output), *image->mem(),
                                         std::numeric_limits<double>::quiet_NaN(), true, 1e-3);
  EXPECT_GT(result.inside, 3000);
  EXPECT_EQ(result.wrong, 0);
}

TEST_F(ScanConversionUltrafastImagingTest, IntegerSamplesTakeTheNearestValueAndMarkTheRestInvalid) {
  for (PixelType type : {PixelType::Short, PixelType::UChar}) {
    SCOPED_TRACE(Utils::pixelTypeName(type));
    auto geometry = convexGeometry();
    auto const image = prescanImage(type, 32, 80);
    // Only the 16-bit frame gets an input mask, at -32768; the 8-bit frame has none.
    if (type == PixelType::Short) image->setMask(std::make_shared<IntensityMask>(type, -32768.0f));
    auto set = prescanSet({image}, geometry.get(), &metadata);
    ScanConversionUltrafastImaging algorithm(set.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto output = converted(algorithm);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->get(0)->descriptor().pixelType(), type);
    // Matches invalidValue for each type, as the InvalidValuePerPixelType test pins down.
    double const invalid = type == PixelType::Short ? -32768.0 : 0.0;
    // Nearest sampling: positions halfway between samples may round either way.
    auto const result = compareWithMapping(*output->get(0), geometryOf(*output), *image->mem(), invalid, false, 0.0);
    EXPECT_GT(result.outside, 100);
    // Fewer than 2% of inside pixels may differ, e.g. under 40 of 2000.
    EXPECT_LT(result.wrong, result.inside / 50);

    auto const mask = output->get(0)->mask();
    // The input intensity mask is carried over with its type and value. Without an input mask, the
    // 8-bit output gets a fan mask.
    if (type == PixelType::Short) {
      auto const* intensity = dynamic_cast<IntensityMask const*>(mask.get());
      ASSERT_TRUE(intensity);
      EXPECT_EQ(intensity->pixelType(), PixelType::Short);
      EXPECT_EQ(intensity->invalidValue(), -32768.0f);
    } else {
      EXPECT_TRUE(dynamic_cast<FanMask const*>(mask.get()));
    }
  }
}

TEST_F(ScanConversionUltrafastImagingTest, InvalidPrescanSamplesStayInvalid) {
  auto geometry = ultrafastLinearGeometry(20.0, 30.0);
  auto const image = prescanImage(PixelType::Float, 16, 60);
  auto* values = static_cast<float*>(image->mem()->data());
  for (int j = 0; j < 60; ++j) values[j * 16 + 5] = std::numeric_limits<float>::quiet_NaN();  // line 5 is invalid
  image->setDirtyMem();
  // Without this mask NaN would not be declared as the invalid value.
  image->setMask(std::make_shared<IntensityMask>(PixelType::Float, std::numeric_limits<float>::quiet_NaN()));
  auto set = prescanSet({image}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  algorithm.compute();
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  MemImage const& pixels = *output->get(0)->mem();
  ImageDescriptor const& d = pixels.descriptor();
  // Output columns whose position lies on line 5 (u = 5.5 / 16) are invalid; line 10 is not.
  int const column5 = static_cast<int>((5.5 / 16.0) * d.width());
  int const column10 = static_cast<int>((10.5 / 16.0) * d.width());
  EXPECT_TRUE(std::isnan(pixels.valueAsDouble(column5, d.height() / 2, 0)));
  EXPECT_FALSE(std::isnan(pixels.valueAsDouble(column10, d.height() / 2, 0)));
}

TEST_F(ScanConversionUltrafastImagingTest, DerivesTheOutputImageFromThePrescanSpacingAndTheBounds) {
  // Extent (40.0, 60.1) centred at (0.0, 30.05), prescan spacing (0.3, 0.25, 1.0), 2 slices.
  auto geometry = ultrafastLinearGeometry(40.0, 60.1);
  ImageDescriptor prescan(PixelType::Float, Eigen::Vector3i(32, 100, 2));
  prescan.setSpacing(Eigen::Vector3d(0.3, 0.25, 1.0));
  // Shift and scale of the prescan descriptor are expected on the output descriptor unchanged.
  prescan.setShift(2.0);
  prescan.setScale(0.5);
  // The geometry's own prescan descriptor supplies the spacing that sizes the output.
  geometry->setImgDescPrescan(prescan);
  auto const image = prescanImage(PixelType::Float, 32, 100, 2);
  auto set = prescanSet({image}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  FrameGeometry const& out = geometryOf(*output);
  ImageDescriptor const& d = out.imgDesc();
  // 40 / 0.25 = 160 columns and 60.1 / 0.25 = 240.4, so 241 rows: a partial row still gets a
  // pixel. The 2 slices come from the prescan.
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(160, 241, 2));
  EXPECT_EQ(d.spacing(), Eigen::Vector3d(0.25, 0.25, 1.0));
  EXPECT_TRUE(d.isMetric());
  EXPECT_EQ(d.pixelType(), PixelType::Float);
  EXPECT_EQ(d.shift(), 2.0);
  EXPECT_EQ(d.scale(), 0.5);
  EXPECT_NEAR(out.offset().x(), 0.0, 1e-12);
  // The offset is the negated extent centre, moving the frame from (0, 30.05) to the origin.
  EXPECT_NEAR(out.offset().y(), -30.05, 1e-12);
  // The image produced and the geometry's descriptor must agree in size.
  EXPECT_EQ(output->get(0)->descriptor().dimensions(), d.dimensions());
  // The metadata says scan-converted now; everything else is the input's.
  auto const* outMetadata = output->components().get<UltrasoundMetadata>();
  ASSERT_TRUE(outMetadata);
  EXPECT_TRUE(outMetadata->isScanConverted());
  EXPECT_EQ(outMetadata->numScanlines(), 32);
}

TEST_F(ScanConversionUltrafastImagingTest, AGeometryWithoutDescriptorsTakesTheInputImagesOne) {
  auto geometry = ultrafastLinearGeometry(10.0, 20.0);
  auto const image = prescanImage(PixelType::Short, 20, 40, 1, 2);
  auto set = prescanSet({image}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  // A single slice builds the program without MULTIPLE_IMAGES.
  EXPECT_EQ(algorithm.program().defines(), "#undef MULTIPLE_IMAGES");
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  ImageDescriptor const& d = geometryOf(*output).imgDesc();
  // With no descriptor in the geometry, pixel type and channel count come from the input image.
  EXPECT_EQ(d.pixelType(), PixelType::Short);
  EXPECT_EQ(d.channels(), 2);
  EXPECT_EQ(d.slices(), 1);
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(40, 80, 1));  // 10 x 20 mm at the input's 0.25 mm
  // The input descriptor is also recorded as the geometry's prescan descriptor.
  EXPECT_EQ(geometryOf(*output).imgDescPrescan(), image->descriptor());
}

TEST_F(ScanConversionUltrafastImagingTest, ConvertsGeometriesGivenInPixelsOnlyWithASpacing) {
  auto const image = prescanImage(PixelType::Float, 16, 40);
  for (bool withImageDescriptor : {true, false}) {
    SCOPED_TRACE(withImageDescriptor);
    // Width and depth are in pixels here, not millimetres.
    FrameGeometryLinear geometry(CoordinateSystem::Pixel);
    geometry.setWidth(80.0);  // pixels of 0.25 mm: 20 mm
    geometry.setDepth(120.0);
    if (withImageDescriptor) {
      ImageDescriptor d(PixelType::Float, Eigen::Vector3i(80, 120, 1));
      d.setSpacing(Eigen::Vector3d(0.25, 0.25, 1.0));
      geometry.setImgDesc(d);
    }
    auto set = prescanSet({image}, &geometry, &metadata);
    // Captures log entries from here to the end of the iteration, including those from
    // constructing the algorithm.
    Log::Capture log;
    ScanConversionUltrafastImaging algorithm(set.get());
    algorithm.compute();
    EXPECT_EQ(log.contains(Log::Warning,
                           "Input frame geometry is not in image coordinate system, but no spacing was given. "
                           "Resulting geometry might be incorrect.",
                           kCategory),
              !withImageDescriptor);
    auto output = converted(algorithm);
    ASSERT_TRUE(output);
    FrameGeometry const& out = geometryOf(*output);
    // With a spacing, the output geometry is converted to image coordinates (80 pixels of 0.25 mm
    // = 20 mm); without one it stays in pixels.
    EXPECT_EQ(out.coordinateSystem(), withImageDescriptor ? CoordinateSystem::Image : CoordinateSystem::Pixel);
    if (withImageDescriptor) {
      EXPECT_NEAR(static_cast<FrameGeometryLinear const&>(out).width(), 20.0, 1e-9);
    }
  }
}

TEST_F(ScanConversionUltrafastImagingTest, RefusesPrescanSpacingsThatGiveNoImage) {
  for (double spacing :
       {0.0, -0.25, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e-9}) {
    SCOPED_TRACE(spacing);
    auto geometry = ultrafastLinearGeometry();
    ImageDescriptor prescan(PixelType::Float, Eigen::Vector3i(16, 40, 1));
    prescan.setSpacing(Eigen::Vector3d(0.3, spacing, 1.0));
    geometry->setImgDescPrescan(prescan);
    auto set = prescanSet({prescanImage(PixelType::Float, 16, 40)}, geometry.get(), &metadata);
    Log::Capture log;
    ScanConversionUltrafastImaging algorithm(set.get());
    algorithm.compute();
    // Each bad spacing yields status 1, no output and exactly one log entry, at error level.
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].level, Log::Error);

    // processImage refuses the same frame on its own too, returning a null image and an empty
    // component list.
    DataComponentList components = set->components();
    auto [image, list] = algorithm.processImage(*set->get(0), components);
    EXPECT_FALSE(image);
    EXPECT_TRUE(list.empty());
  }
}

/// Geometries of no depth and absurd output sizes are refused with the value
/// named (a fan of depth 0, NaN or -30 mm once gave an image of nothing, a
/// given descriptor of 100000 x 100000 pixels a texture of gigabytes).
TEST_F(ScanConversionUltrafastImagingTest, RefusesGeometriesWithoutDepthOrOfAbsurdSize) {
  struct Case {
    char const* name;
    std::unique_ptr<FrameGeometry> geometry;
    char const* message;
  };
  auto withDepth = [](std::unique_ptr<FrameGeometry> g, double depth) {
    g->setDepth(depth);
    return g;
  };
  auto withImage = [](std::unique_ptr<FrameGeometry> g, Eigen::Vector3i size) {
    ImageDescriptor d(PixelType::Float, size, 1);
    d.setSpacing(Eigen::Vector3d(0.1, 0.1, 1.0));
    g->setImgDesc(d);
    return g;
  };
  // log.contains matches a part of the message, as the last case shows. 16384 x 16384 x 2 =
  // 536870912 elements, twice 16384 x 16384 = 268435456, though no axis exceeds 16384.
  Case cases[] = {
      {"fan of depth 0", withDepth(convexGeometry(), 0.0),
       "The frame geometry's depth 0 mm holds no image: it must be a positive finite number"},
      {"fan of depth NaN", withDepth(convexGeometry(), std::numeric_limits<double>::quiet_NaN()),
       "The frame geometry's depth nan mm holds no image: it must be a positive finite number"},
      {"linear frame of depth -30", ultrafastLinearGeometry(40.0, -30.0),
       "The frame geometry's depth -30 mm holds no image: it must be a positive finite number"},
      {"given image of 100000 x 100000", withImage(ultrafastLinearGeometry(), {100000, 100000, 1}),
       "The frame geometry's image descriptor gives no usable scan-converted image: an image of 100000 x 100000 x 1 "
       "pixels with 1 channel exceeds 16384 pixels along an axis"},
      {"given image of 16384 x 16384 x 2", withImage(ultrafastLinearGeometry(), {16384, 16384, 2}),
       "has 536870912 elements, more than 268435456"},
  };
  auto const image = prescanImage(PixelType::Float, 16, 40);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    auto set = prescanSet({image}, c.geometry.get(), &metadata);
    // Captures error entries; each case's message must appear.
    Log::Capture log(Log::Error);
    ScanConversionUltrafastImaging algorithm(set.get());
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(algorithm.takeOutput().empty());
    EXPECT_TRUE(log.contains(Log::Error, c.message, kCategory));
    log.clear();
    // After clearing, processImage with the same components must log the same message, so
    // per-frame calls check the geometry as well.
    auto [converted, list] = algorithm.processImage(*image, set->components());
    EXPECT_FALSE(converted);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.contains(Log::Error, c.message, kCategory));
  }
}

TEST_F(ScanConversionUltrafastImagingTest, ReportsMissingOrUnsuitableInput) {
  Log::Capture log;
  ScanConversionUltrafastImaging none(nullptr);
  none.compute();
  // A null input gives status 3, distinct from the 1 of refused input.
  EXPECT_EQ(none.status(), 3);
  EXPECT_TRUE(log.contains(Log::Error, "Input sweep is not set.", kCategory));

  log.clear();
  SharedImageSet empty;
  ScanConversionUltrafastImaging nothing(&empty);
  // Clearing after construction leaves only compute's messages to be counted.
  log.clear();
  nothing.compute();
  // An empty set is no error: status 0, no log entry, no output.
  EXPECT_EQ(nothing.status(), 0);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_TRUE(nothing.takeOutput().empty());

  auto geometry = ultrafastLinearGeometry();
  auto const image = prescanImage(PixelType::Float, 8, 16);
  UltrasoundMetadata scanConverted;  // the flag is set by default
  struct Case {
    FrameGeometry const* geometry;
    UltrasoundMetadata const* metadata;
    char const* message;
  };
  // A set missing both components reports the geometry, so geometry is checked before metadata.
  for (auto const& c : {Case{geometry.get(), nullptr, "No ultrasound metadata found."},
                        Case{nullptr, nullptr, "No frame geometry metadata found."},
                        Case{nullptr, &metadata, "No frame geometry metadata found."},
                        Case{geometry.get(), &scanConverted, "Inverse scanconversion not currently implemented."}}) {
    SCOPED_TRACE(c.message);
    auto set = prescanSet({image}, c.geometry, c.metadata);
    log.clear();
    ScanConversionUltrafastImaging algorithm(set.get());
    // The constructor already logs a generic error, and createCompatible refuses the set, before
    // compute names the specific cause.
    EXPECT_TRUE(log.contains(Log::Error, "Input sweep does not have required metadata.", kCategory));
    EXPECT_FALSE(ScanConversionUltrafastImaging::createCompatible({set.get()}, nullptr));
    log.clear();
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 1);
    EXPECT_TRUE(log.contains(Log::Error, c.message, kCategory));
    log.clear();
    auto [converted, list] = algorithm.processImage(*image, set->components());
    EXPECT_FALSE(converted);
    EXPECT_TRUE(list.empty());
    EXPECT_TRUE(log.contains(Log::Error, c.message, kCategory));
  }
}

// Works without an input set: the components passed in describe the frame.
TEST_F(ScanConversionUltrafastImagingTest, ProcessImageReturnsExactlyTheOutputMetadata) {
  auto geometry = convexGeometry();
  auto const image = prescanImage(PixelType::Float, 24, 60);
  DataComponentList components;
  components.add(std::make_unique<FrameAcquisition>());
  components.add(std::make_unique<FrameGeometryMetadata>(geometry->clone()));
  components.add(std::make_unique<UltrasoundMetadata>(metadata));
  ScanConversionUltrafastImaging algorithm(nullptr);
  auto [output, list] = algorithm.processImage(*image, components);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->modality(), 4);
  // Only the converted metadata and geometry come back; the FrameAcquisition component is not
  // passed through.
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list.get<UltrasoundMetadata>());
  EXPECT_TRUE(list.get<UltrasoundMetadata>()->isScanConverted());
  ASSERT_TRUE(list.get<FrameGeometryMetadata>());
  FrameGeometry const& out = *list.get<FrameGeometryMetadata>()->frameGeometry();
  EXPECT_EQ(output->descriptor().dimensions(), out.imgDesc().dimensions());
  auto const result =
      compareWithMapping(*output, out, *image->mem(), std::numeric_limits<double>::quiet_NaN(), true, 1e-3);
  EXPECT_GT(result.inside, 500);
  EXPECT_EQ(result.wrong, 0);
}

TEST_F(ScanConversionUltrafastImagingTest, SweepsKeepTheirOwnGeometryOtherSetsGetAComponent) {
  auto geometry = ultrafastLinearGeometry(12.0, 20.0);
  UltrasoundSweep sweep;
  sweep.add(prescanImage(PixelType::Float, 12, 40));
  sweep.setFrameGeometry(*geometry);
  sweep.components().add(std::make_unique<UltrasoundMetadata>(metadata));
  // A sweep carrying only ultrasound metadata as a component is accepted, because its geometry is
  // held by the sweep itself.
  ASSERT_TRUE(ScanConversionUltrafastImaging::createCompatible({&sweep}, nullptr));
  ScanConversionUltrafastImaging algorithm(&sweep);
  algorithm.compute();
  ASSERT_EQ(algorithm.status(), 0);
  auto output = converted(algorithm);
  ASSERT_TRUE(output);
  auto const* outSweep = dynamic_cast<UltrasoundSweep const*>(output.get());
  ASSERT_TRUE(outSweep);
  ASSERT_TRUE(outSweep->frameGeometry());
  EXPECT_TRUE(outSweep->frameGeometry()->imgDesc().isValid());
  // The output sweep holds its new geometry itself and gets no separate geometry component.
  EXPECT_EQ(output->components().get<FrameGeometryMetadata>(), nullptr);
  EXPECT_TRUE(output->components().get<UltrasoundMetadata>()->isScanConverted());

  auto set = prescanSet({prescanImage(PixelType::Float, 12, 40)}, geometry.get(), &metadata);
  ScanConversionUltrafastImaging other(set.get());
  other.compute();
  auto plain = converted(other);
  ASSERT_TRUE(plain);
  // A plain set receives its converted geometry as a FrameGeometryMetadata component instead.
  ASSERT_TRUE(plain->components().get<FrameGeometryMetadata>());
  EXPECT_TRUE(plain->components().get<FrameGeometryMetadata>()->frameGeometry()->imgDesc().isValid());
}

TEST_F(ScanConversionUltrafastImagingTest, AMaskWithoutOpenGlFormDropsTheWholeOutput) {
  auto geometry = ultrafastLinearGeometry(12.0, 20.0);
  std::vector<std::shared_ptr<SharedImage>> images;
  for (int i = 0; i < 3; ++i) images.push_back(prescanImage(PixelType::Float, 12, 40));
  // Only the last frame is masked, yet the whole output is dropped rather than the first two
  // frames being returned.
  images[2]->setMask(std::make_shared<CpuOnlyMask>());
  auto set = prescanSet(images, geometry.get(), &metadata);
  ScanConversionUltrafastImaging algorithm(set.get());
  Log::Capture log;
  algorithm.compute();
  EXPECT_EQ(algorithm.status(), 1);
  EXPECT_TRUE(log.contains(Log::Error, "Mask is not a GL mask, cannot use it for scan conversion.", kCategory));
  EXPECT_TRUE(algorithm.takeOutput().empty());
}

TEST_F(ScanConversionUltrafastImagingTest, AMaskOfAnEarlierFrameDoesNotCutIntoALaterOne) {
  auto geometry = ultrafastLinearGeometry(16.0, 20.0);
  DataComponentList components;
  components.add(std::make_unique<FrameGeometryMetadata>(geometry->clone()));
  components.add(std::make_unique<UltrasoundMetadata>(metadata));
  // One algorithm with no input set is reused for two frames, to check that mask state from one
  // call does not reach the next.
  ScanConversionUltrafastImaging algorithm(nullptr);
  // A 16-bit frame masked at the value 5, then one without a mask holding 5 in line 0.
  auto masked = prescanImage(PixelType::Short, 16, 40);
  masked->setMask(std::make_shared<IntensityMask>(PixelType::Short, 5.0f));
  auto first = algorithm.processImage(*masked, components);
  ASSERT_TRUE(first.first);
  auto const plain = prescanImage(PixelType::Short, 16, 40);
  auto second = algorithm.processImage(*plain, components);
  ASSERT_TRUE(second.first);
  MemImage const& a = *first.first->mem();
  MemImage const& b = *second.first->mem();
  // pattern(0, 0, 0) = 5 equals the mask value, so the first frame is invalid at its corner,
  // giving -32768.
  EXPECT_EQ(a.valueAsDouble(0, 0, 0), -32768.0);
  // The unmasked frame keeps 5 at the same place, so the earlier mask was not applied.
  EXPECT_EQ(b.valueAsDouble(0, 0, 0), 5.0);
}

TEST(ScanConversionUltrafastImaging, InvalidValuePerPixelType) {
  EXPECT_EQ(ScanConversionUltrafastImaging::invalidValue(PixelType::UChar), 0.0f);
  // Float uses NaN, Short -32768, and every other type listed, including 8-bit, uses 0.
  EXPECT_EQ(ScanConversionUltrafastImaging::invalidValue(PixelType::Short), -32768.0f);
  for (PixelType type :
       {PixelType::UShort, PixelType::Int, PixelType::UInt, PixelType::Char, PixelType::Double, PixelType::HalfFloat})
    EXPECT_EQ(ScanConversionUltrafastImaging::invalidValue(type), 0.0f) << Utils::pixelTypeName(type);
  EXPECT_TRUE(std::isnan(ScanConversionUltrafastImaging::invalidValue(PixelType::Float)));
}

TEST(ScanConversionUltrafastImaging, CreatesItselfForPrescanSetsAndAnExecutorForStreams) {
  UltrasoundMetadata metadata = prescanMetadata();
  auto geometry = ultrafastLinearGeometry();
  // The image content is never read; only compatibility is checked.
  auto image = std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, Eigen::Vector3i(8, 16, 1)));
  auto set = prescanSet({image}, geometry.get(), &metadata);
  auto other = prescanSet({image}, geometry.get(), &metadata);
  // The same data with modality 0 is not accepted.
  other->setModality(0);
  ImageStream stream(ImageStream::Kind2D);

  EXPECT_TRUE(ScanConversionUltrafastImaging::createCompatible({set.get()}, nullptr));
  EXPECT_FALSE(ScanConversionUltrafastImaging::createCompatible({other.get()}, nullptr));
  // A set and a stream together are refused, as is an empty list.
  EXPECT_FALSE(ScanConversionUltrafastImaging::createCompatible({set.get(), &stream}, nullptr));
  EXPECT_FALSE(ScanConversionUltrafastImaging::createCompatible({}, nullptr));

  Algorithm* made = nullptr;
  ASSERT_TRUE(ScanConversionUltrafastImaging::createCompatible({&stream}, &made));
  // The created algorithm belongs to the caller and is released through owner.
  std::unique_ptr<Algorithm> owner(made);
  auto* executor = dynamic_cast<StreamAlgorithmExecutor*>(made);
  ASSERT_TRUE(executor);
  EXPECT_EQ(executor->streamAlgorithmName(), "Scan-conversion for Ultrafast Imaging");
  // The executor is preconfigured as non-blocking with a queue of one frame.
  EXPECT_FALSE(executor->forceBlocking.value());
  EXPECT_EQ(executor->queueSize.value(), 1);

  made = nullptr;
  // For a prescan set, the algorithm creates an instance of itself rather than an executor.
  ASSERT_TRUE(ScanConversionUltrafastImaging::createCompatible({set.get()}, &made));
  owner.reset(made);
  EXPECT_TRUE(dynamic_cast<ScanConversionUltrafastImaging*>(made));
}

}  // namespace
}  // namespace Valdoran::US
