/*
 * Checks that the GLSL include a frame geometry generates maps points the same way the geometry
 * does on the CPU, for a steered linear frame, a convex frame, a steered convex frame and a sector
 * frame. It also checks that the include's functions and uniforms carry the name it is given. The
 * grid test fills a four-channel float image with normalised points and image points. A compute
 * shader then calls the include's two mappings on each texel, and the result is read back and
 * compared channel by channel with toFrame plus the offset and with toNormalised of the point
 * minus the offset.
 */
#include "host/gl/ContextManager.h"
#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/image/TypedImage.h"
#include "host/us/FrameGeometryConvex.h"
#include "host/us/FrameGeometryConvexSteered.h"
#include "host/us/FrameGeometryInclude.h"
#include "host/us/FrameGeometryLinear.h"
#include "host/us/FrameGeometrySector.h"

#include <gtest/gtest.h>

#include <functional>

namespace Valdoran::US {
namespace {

/// For every texel: the normalised point it holds mapped to image
/// coordinates (channels 0, 1) and the image point it holds mapped back to
/// normalised coordinates (channels 2, 3).
char const* const kMapping = R"(layout(local_size_x = 8, local_size_y = 8) in;
layout(rgba32f) uniform readonly image2D u_points;
layout(rgba32f) uniform writeonly image2D u_out;
#include "transform"
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  vec4 points = imageLoad(u_points, p);
  imageStore(u_out, p, vec4(transform_normalisedToImage(points.xy), transform_imageToNormalised(points.zw)));
}
)";

// A named factory, so that each geometry kind is built fresh and its name labels any failure
// through SCOPED_TRACE.
struct Kind {
  char const* name;
  std::function<std::unique_ptr<FrameGeometry>()> make;
};

// Parameters are in millimetres; three of the four kinds set a nonzero offset, so the include's
// offset is exercised too.
std::vector<Kind> kinds() {
  return {
      {"linear steered",
       [] {
         auto g = std::make_unique<FrameGeometryLinear>();
         g->setWidth(38.4);
         g->setDepth(60.0);
         g->setSteeringAngle(10.0);
         g->setOffset({1.5, -30.0});
         return g;
       }},
      {"convex",
       [] {
         auto g = std::make_unique<FrameGeometryConvex>();
         g->setShortRadius(40.0);
         g->setOpeningAngle(30.0);
         g->setDepth(80.0);
         g->setOffset({0.0, -50.0});
         return g;
       }},
      {"convex steered",
       [] {
         auto g = std::make_unique<FrameGeometryConvexSteered>();
         g->setShortRadius(40.0);
         g->setOpeningAngle(25.0);
         g->setSteeringAngle(8.0);
         g->setDepth(70.0);
         return g;
       }},
      {"sector with a flat bottom blend",
       [] {
         auto g = std::make_unique<FrameGeometrySector>();
         g->setShortRadius(5.0);
         g->setOpeningAngle(40.0);
         g->setLongRadius(100.0);
         g->setBottomCurvature(0.5);
         g->setOffset({-2.0, 3.0});
         return g;
       }},
  };
}

TEST(FrameGeometryInclude, OpenGlMappingMatchesTheGeometryOnAGrid) {
  auto& manager = GL::ContextManager::get();
  ASSERT_TRUE(manager.isAvailable());
  auto context = manager.createContext();
  // An 11 by 9 grid of texels; the shader runs in 8 by 8 groups, so the 2 by 2 groups dispatched
  // below cover 16 by 16, and the shader's size check drops the extra invocations.
  int const W = 11, H = 9;
  for (auto const& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto geometry = kind.make();
    Eigen::Vector2d const offset = geometry->offset();
    TypedImage<float> points(ImageDescriptor(PixelType::Float, {W, H, 1}, 4));
    for (int j = 0; j < H; ++j)
      for (int i = 0; i < W; ++i) {
        // Grid points include both ends of each axis: i = 5 gives 0.5, and i = 10 gives 1.0.
        Eigen::Vector2d const normalised(i / (W - 1.0), j / (H - 1.0));
        // An image point inside the frame, off the grid of normalised points.
        Eigen::Vector2d const image = geometry->toFrame({(i + 0.3) / W, (j + 0.6) / H}) + offset;
        points.at(i, j, 0, 0) = static_cast<float>(normalised.x());
        points.at(i, j, 0, 1) = static_cast<float>(normalised.y());
        points.at(i, j, 0, 2) = static_cast<float>(image.x());
        points.at(i, j, 0, 3) = static_cast<float>(image.y());
      }
    // The input is uploaded from the CPU points; the output shares the four-channel float
    // descriptor and starts without data.
    GlImage input(points.descriptor(), points.data());
    GlImage output(points.descriptor());

    auto program = GL::Program::createComputeFromSource(kMapping);
    ASSERT_TRUE(program);
    auto include = geometry->transformInclude();
    ASSERT_TRUE(include);
    EXPECT_EQ(include->name(), "transform");
    // The include is added under its own name "transform", which is the name the shader's #include
    // uses, and its uniforms are set under that same prefix.
    ASSERT_TRUE(program->addAbstractIncludeDefinition(*include, GL::Program::Immediate));
    include->setArguments(*program, "transform");
    ASSERT_TRUE(program->enable());
    program->bindImage("u_points", input, GL_READ_ONLY);
    program->bindImage("u_out", output, GL_WRITE_ONLY);
    program->dispatchCompute(2, 2, 1);
    program->unbindImages(true);
    program->disable();
    // The barrier makes the shader's image writes visible before the output is read back.
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
    auto const memory = output.toMem();
    auto const& gl = dynamic_cast<TypedImage<float> const&>(*memory);

    for (int j = 0; j < H; ++j)
      for (int i = 0; i < W; ++i) {
        // Expected values are recomputed from the floats stored in points rather than from the
        // doubles they came from, so the rounding of the input counts against neither side.
        Eigen::Vector2d const normalised(points.at(i, j, 0, 0), points.at(i, j, 0, 1));
        Eigen::Vector2d const image(points.at(i, j, 0, 2), points.at(i, j, 0, 3));
        Eigen::Vector2d const toImage = geometry->toFrame(normalised) + offset;
        Eigen::Vector2d const toNormalised = geometry->toNormalised(image - offset);
        // Single precision over frames of about 100 mm.
        EXPECT_NEAR(gl.at(i, j, 0, 0), toImage.x(), 2e-4 * 100) << i << "," << j;
        EXPECT_NEAR(gl.at(i, j, 0, 1), toImage.y(), 2e-4 * 100) << i << "," << j;
        // Normalised coordinates run about 0 to 1, so their tolerance stays at 2e-4 without the
        // 100 mm scale.
        EXPECT_NEAR(gl.at(i, j, 0, 2), toNormalised.x(), 2e-4) << i << "," << j;
        EXPECT_NEAR(gl.at(i, j, 0, 3), toNormalised.y(), 2e-4) << i << "," << j;
      }
  }
}

// A name of "beam" prefixes both the mapping function and the offset uniform, and the generated
// text contains no "N_" anywhere.
TEST(FrameGeometryInclude, UsesTheNameItIsGiven) {
  FrameGeometryConvex geometry;
  FrameGeometryInclude const include(geometry, "beam");
  std::string const text = include.glslText();
  EXPECT_NE(text.find("vec2 beam_toFrame(vec2"), std::string::npos);
  EXPECT_NE(text.find("uniform vec2 beam_offset;"), std::string::npos);
  EXPECT_EQ(text.find("N_"), std::string::npos);
}

}  // namespace
}  // namespace Valdoran::US
