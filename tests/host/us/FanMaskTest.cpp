/*
 * Tests a fan mask built from a convex frame: which pixels of the frame's scan-converted image it
 * reports as inside, that a geometry given in pixel coordinates masks the same pixels as one in
 * millimetres, and that the OpenGL form of the mask agrees with the CPU one. It also checks that
 * cloning an ultrasound sweep without its images keeps the sweep's type and gives it its own equal
 * frame geometry. Each test builds its frame with fan(), which sizes the image descriptor from the
 * geometry's bounds and shifts the frame so those bounds are centred.
 */
#include "host/gl/AbstractInclude.h"
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/ImageProgram.h"
#include "host/image/TypedImage.h"
#include "host/us/FanMask.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/UltrasoundSweep.h"

#include <gtest/gtest.h>

namespace Valdoran::US {
namespace {

/// A convex frame and its scan-converted image: 0.2 mm pixels over its box.
std::unique_ptr<FrameGeometry> fan() {
  auto g = std::make_unique<FrameGeometryConvex>();
  g->setShortRadius(20.0);
  g->setOpeningAngle(30.0);
  g->setDepth(30.0);
  Geometry::AlignedBox const box = g->bounds();
  // Pixel counts round up so the grid covers the whole box; for example, a box 25.1 mm wide gives
  // ceil(125.5) = 126 columns.
  ImageDescriptor d(PixelType::UChar, Eigen::Vector3i(static_cast<int>(std::ceil(box.width() / 0.2)),
                                                      static_cast<int>(std::ceil(box.height() / 0.2)), 1));
  d.setSpacing(Eigen::Vector3d(0.2, 0.2, 1.0));
  g->setImgDesc(d);
  // Frame points get this offset added, so the box measured above ends up centred on the origin.
  g->setOffset(-Eigen::Vector2d(box.center().x(), box.center().y()));
  return g;
}

TEST(FanMask, MasksThePixelsOutsideTheFrame) {
  auto const geometry = fan();
  FanMask const mask(*geometry);
  ImageDescriptor const& d = geometry->imgDesc();
  // The middle pixel of the image lies inside the fan.
  EXPECT_TRUE(mask.isInside(d.width() / 2, d.height() / 2));
  EXPECT_FALSE(mask.isInside(0, d.height() - 1));  // beside the deepest arc
  EXPECT_FALSE(mask.isInside(d.width() / 2, 0));   // above the shortest arc's middle
  // maskValue gives 255 for an inside pixel and 0 for an outside one, here called with 0 and
  // nullptr as its last two arguments.
  EXPECT_EQ(mask.maskValue(d.width() / 2, d.height() / 2, 0, nullptr), 255);
  EXPECT_EQ(mask.maskValue(0, d.height() - 1, 0, nullptr), 0);
}

TEST(FanMask, GeometriesInPixelsAreMaskedInMillimetres) {
  auto const millimetres = fan();
  // The converted copy describes the same frame in pixel units, so both masks must mark the same
  // pixels.
  auto const pixels = millimetres->convertToCoordinateSystem(CoordinateSystem::Pixel);
  FanMask const a(*millimetres), b(*pixels);
  // The mask keeps its geometry in image coordinates even when it is handed one in pixels.
  EXPECT_EQ(b.geometry().coordinateSystem(), CoordinateSystem::Image);
  ImageDescriptor const& d = millimetres->imgDesc();
  // Every seventh pixel in each direction is compared, which keeps the loop short while still
  // crossing the frame's edges.
  for (int y = 0; y < d.height(); y += 7)
    for (int x = 0; x < d.width(); x += 7) EXPECT_EQ(a.isInside(x, y), b.isInside(x, y)) << x << "," << y;
}

// The fragment shader writes 1 where the included mask function reports the texture coordinate
// inside, and 0 elsewhere; the "mask" include is supplied from the mask's GL definition below.
char const* const kMaskProbe = R"(in vec2 v_texCoord;
layout(location = 0) out vec4 o;
#include "mask"
void main() { o = vec4(mask_isInside(vec3(v_texCoord, 0.0), vec4(0.0)) ? 1.0 : 0.0); }
)";

TEST(FanMask, AgreesOnTheCpuAndInOpenGl) {
  // Stops the test when no OpenGL context can be made current.
  ASSERT_TRUE(GL::ContextManager::get().ensureCurrent()) << "headless OpenGL is not available";
  auto const geometry = fan();
  FanMask const mask(*geometry);
  ASSERT_TRUE(mask.glMask());
  GL::ImageProgram program(kMaskProbe, "", true);
  // The mask's GL code is registered as the "mask" include, and its arguments are set under that
  // same name, which matches the mask_ prefix the shader calls.
  ASSERT_TRUE(program.addAbstractIncludeDefinition(*mask.glMask()));
  mask.glMask()->setArguments(program, "mask");
  ImageDescriptor d = geometry->imgDesc();
  // A float target of the image's size holds the shader's 0.0 or 1.0 for each pixel.
  d.setPixelType(PixelType::Float);
  GlImage target(d);
  ASSERT_TRUE(program.compute(target));
  auto const memory = target.toMem();
  auto const& inside = dynamic_cast<TypedImage<float>&>(*memory);
  int differences = 0, insideCount = 0;
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x) {
      insideCount += mask.isInside(x, y);
      // A texel above 0.5 counts as inside, and each pixel where this disagrees with the CPU mask
      // adds one difference.
      differences += (inside.at(x, y) > 0.5f) != mask.isInside(x, y);
    }
  // More than a quarter of the pixels must be inside, so an empty mask on both sides cannot pass.
  EXPECT_GT(insideCount, d.width() * d.height() / 4);
  EXPECT_LE(differences, 3) << "only pixels on the frame's edge may differ (single precision)";
}

TEST(UltrasoundSweep, CopiesKeepTheTypeAndTheGeometry) {
  UltrasoundSweep sweep;
  sweep.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {4, 4, 1})));
  sweep.setFrameGeometry(*fan());
  // NoImages copies none of the sweep's images; the copy must still be an UltrasoundSweep holding
  // a frame geometry at a different address with equal contents.
  auto const copy = sweep.clone(SharedImageSet::NoImages);
  auto const* copied = dynamic_cast<UltrasoundSweep const*>(copy.get());
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->size(), 0u);
  ASSERT_TRUE(copied->frameGeometry());
  EXPECT_NE(copied->frameGeometry(), sweep.frameGeometry());
  EXPECT_TRUE(*copied->frameGeometry() == *sweep.frameGeometry());
}

}  // namespace
}  // namespace Valdoran::US
