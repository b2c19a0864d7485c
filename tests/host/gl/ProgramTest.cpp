/*
 * Checks Program and ImageProgram against a live context: compute programs built from a registered
 * source with defines and an include added later, errors logged for missing sources and bad GLSL,
 * and deferred builds failing only on use. It also covers uniforms of each supported type,
 * including the matrix layout. For ImageProgram it covers rendering every slice of a layered
 * target, writing only inside a region, and invalidity when the source is missing.
 */
#include "GlTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/AbstractInclude.h"
#include "host/gl/Commands.h"
#include "host/gl/GlImage.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/Program.h"
#include "host/image/TypedImage.h"

namespace Valdoran::GL {
namespace {

using Testing::GlTest;
using Testing::SourceRepository;

/// Writes (offset + scale * x, y) per texel through an include.
class AffineInclude : public AbstractInclude {
 public:
  // The include is named "affine". setArguments builds uniform names from the name it is given, so
  // that name must match the affine_ prefix in glslText.
  AffineInclude(float offset, float scale) : AbstractInclude("affine"), m_offset(offset), m_scale(scale) {}
  std::string glslText() const override {
    return "uniform float affine_offset;\nuniform float affine_scale;\n"
           "float affine_apply(float x) { return affine_offset + affine_scale * x; }";
  }
  void setArguments(Program& program, std::string const& name) const override {
    program.setArgument(name + "_offset", m_offset);
    program.setArgument(name + "_scale", m_scale);
  }

 private:
  float m_offset;
  float m_scale;
};

// 8x8 local groups. The early return drops invocations past the image size, since whole groups
// overshoot it.
char const* const kAffineCompute = R"(layout(local_size_x = 8, local_size_y = 8) in;
layout(rg32f) uniform writeonly image2D u_out;
#include "affine"
void main() {
  ivec2 p = ivec2(gl_GlobalInvocationID.xy);
  if (any(greaterThanEqual(p, imageSize(u_out)))) return;
  imageStore(u_out, p, vec4(affine_apply(float(p.x)), float(p.y) * SCALE_Y, 0.0, 0.0));
}
)";

/// The texels of a float texture.
TypedImage<float> readBack(GlImage const& texture) { return dynamic_cast<TypedImage<float> const&>(*texture.toMem()); }

TEST_F(GlTest, ComputeProgramFromAResourceWithDefinesIncludesAndImages) {
  SourceRepository repository("TestShaders", {{"affine.comp", kAffineCompute}});
  // Built immediately, but the "affine" include is not yet defined. The program is returned
  // unbuilt, as the message below states.
  auto program = Program::createCompute("TestShaders/affine.comp", "#define SCALE_Y 2.0", Program::Immediate);
  ASSERT_TRUE(program) << "a missing include postpones the build instead of failing it";
  EXPECT_FALSE(program->isBuilt());

  AffineInclude const include(10.0f, 0.5f);
  // Adding the missing include with Immediate builds the program at once.
  ASSERT_TRUE(program->addAbstractIncludeDefinition(include, Program::Immediate));
  EXPECT_TRUE(program->isBuilt());
  include.setArguments(*program, include.name());

  GlImage target(ImageDescriptor(PixelType::Float, {13, 9, 1}, 2));
  memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
  ASSERT_TRUE(program->enable());
  ASSERT_TRUE(program->bindImage("u_out", target, GL_WRITE_ONLY));
  // 2x2 groups of 8x8 give 16x16 invocations, covering the 13x9 target.
  program->dispatchCompute(2, 2, 1);
  program->unbindImages(true);
  program->disable();
  // The full barrier makes the image stores visible before the texture is read back.
  memoryBarrier(GL_ALL_BARRIER_BITS);

  TypedImage<float> const out = readBack(target);
  // At (12, 8), channel 0 is 10 + 0.5 * 12 = 16 and channel 1 is 8 * SCALE_Y = 8 * 2 = 16. At x =
  // 0, channel 0 is the offset, 10.
  EXPECT_FLOAT_EQ(out.at(12, 8, 0, 0), 16.0f);
  EXPECT_FLOAT_EQ(out.at(12, 8, 0, 1), 16.0f);
  EXPECT_FLOAT_EQ(out.at(0, 3, 0, 0), 10.0f);
}

TEST_F(GlTest, ProgramReportsMissingSourcesAndBuildErrors) {
  Log::Capture log(Log::Error);
  // A source path no repository holds is logged with that path, and creation fails.
  EXPECT_FALSE(Program::createCompute("TestShaders/none.comp"));
  EXPECT_TRUE(log.contains(Log::Error, "TestShaders/none.comp"));
  EXPECT_FALSE(Program::createComputeFromSource("layout(local_size_x = 1) in; void main() { undefined(); }"));
  EXPECT_TRUE(log.contains(Log::Error, "Compiling the compute stage failed"));
  // A deferred build of invalid source still yields a program, and the failure shows when enable()
  // returns false.
  auto deferred = Program::createComputeFromSource("this is not glsl", {}, Program::Deferred);
  ASSERT_TRUE(deferred) << "a deferred build is only tried when the program is used";
  EXPECT_FALSE(deferred->enable());
}

char const* const kUniformProbe = R"(layout(local_size_x = 1) in;
layout(r32f) uniform writeonly image2D u_out;
uniform int u_int;
uniform float u_float;
uniform float u_double;
uniform vec2 u_vec2;
uniform ivec3 u_ivec3;
uniform vec4 u_vec4;
uniform mat4 u_mat4;
void main() {
  float values[12] = float[12](float(u_int), u_float, u_double, u_vec2.x, u_vec2.y, float(u_ivec3.z), u_vec4.w,
                               u_mat4[0][1], u_mat4[1][0], u_mat4[3][0], u_mat4[0][3], u_mat4[2][2]);
  for (int i = 0; i < 12; ++i) imageStore(u_out, ivec2(i, 0), vec4(values[i]));
}
)";

TEST_F(GlTest, ProgramSetsUniformsOfEveryKind) {
  auto program = Program::createComputeFromSource(kUniformProbe);
  ASSERT_TRUE(program);
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Zero();
  matrix(1, 0) = 1.5;  // row 1, column 0: GLSL m[0][1]
  matrix(0, 1) = 2.5;  // GLSL m[1][0]
  matrix(0, 3) = 3.5;  // GLSL m[3][0], a translation
  // Row 3, column 0: GLSL m[0][3].
  matrix(3, 0) = 4.5;
  matrix(2, 2) = 5.5;
  EXPECT_TRUE(program->setArgument("u_int", 7));
  EXPECT_TRUE(program->setArgument("u_float", 0.25f));
  // u_double is a float in GLSL, so the value arrives rounded to float, as the expected array's
  // cast shows.
  EXPECT_TRUE(program->setArgument("u_double", 1.0 / 3.0));
  EXPECT_TRUE(program->setArgument("u_vec2", Eigen::Vector2d(-1.0, 2.0)));
  EXPECT_TRUE(program->setArgument("u_ivec3", Eigen::Vector3i(1, 2, 3)));
  EXPECT_TRUE(program->setArgument("u_vec4", Eigen::Vector4f(0, 0, 0, 9)));
  EXPECT_TRUE(program->setArgument("u_mat4", matrix));
  // A name the program does not declare returns false.
  EXPECT_FALSE(program->setArgument("u_missing", 1.0f));

  GlImage target(ImageDescriptor(PixelType::Float, {12, 1, 1}));
  ASSERT_TRUE(program->enable());
  program->bindImage("u_out", target);
  // A single invocation of the 1x1 local group writes all 12 texels.
  program->dispatchCompute(1);
  memoryBarrier(GL_ALL_BARRIER_BITS);
  TypedImage<float> const out = readBack(target);
  float const expected[12] = {7, 0.25f, static_cast<float>(1.0 / 3.0), -1, 2, 3, 9, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(out.at(i, 0), expected[i]) << i;
}

char const* const kTexCoordFragment = R"(in vec2 v_texCoord;
uniform int u_slice;
uniform sampler2D u_source;
layout(location = 0) out vec4 fragColor;
void main() { fragColor = vec4(v_texCoord, float(u_slice) + texture(u_source, vec2(0.5)).r, 1.0); }
)";

TEST_F(GlTest, ImageProgramRendersEverySliceOfItsTarget) {
  SourceRepository repository("TestShaders", {{"texcoord.frag", kTexCoordFragment}});
  // The fragment source comes from the registered repository and is built deferred, with
  // normalised target coordinates.
  ImageProgram program("TestShaders/texcoord.frag", "", false, ImageProgram::TargetNormalised, Program::Deferred);
  ASSERT_TRUE(program.isValid());
  float const sourceValue = 100.0f;
  GlImage source(ImageDescriptor(PixelType::Float, {1, 1, 1}), &sourceValue);
  EXPECT_TRUE(program.setArgument("u_source", source));

  // Three slices make a layered target, and each slice is rendered with its index in u_slice.
  GlImage target(ImageDescriptor(PixelType::Float, {8, 4, 3}, 4));
  ASSERT_TRUE(program.compute(target));
  TypedImage<float> const out = readBack(target);
  for (int z = 0; z < 3; ++z) {
    // Texture coordinates sit at texel centres: x = 0 gives 0.5 / 8, x = 7 gives 7.5 / 8, and y =
    // 3 of 4 gives 3.5 / 4. Channel 2 adds the source's 100 to the slice index.
    EXPECT_FLOAT_EQ(out.at(0, 0, z, 0), 0.5f / 8);
    EXPECT_FLOAT_EQ(out.at(7, 3, z, 0), 7.5f / 8);
    EXPECT_FLOAT_EQ(out.at(7, 3, z, 1), 3.5f / 4);
    EXPECT_FLOAT_EQ(out.at(2, 1, z, 2), z + 100.0f);
  }
}

TEST_F(GlTest, ImageProgramWritesOnlyInsideTheRegion) {
  ImageProgram program("layout(location = 0) out vec4 c; void main() { c = vec4(1.0); }", "", true);
  ASSERT_TRUE(program.isValid());
  GlImage target(ImageDescriptor(PixelType::Float, {6, 6, 1}), std::vector<float>(36, 0.0f).data());
  // The box spans x 1..3 and y 2..6. The expected texels are x 1 and 2 and y 2 through 5, so the
  // upper bounds are not written, and the zero-filled rest stays 0.
  ASSERT_TRUE(program.compute(target, Geometry::AlignedBox({1.0, 2.0, 0.0}, {3.0, 6.0, 0.0})));
  TypedImage<float> const out = readBack(target);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(out.at(x, y), (x >= 1 && x <= 2 && y >= 2) ? 1.0f : 0.0f) << x << "," << y;
}

TEST_F(GlTest, ImageProgramWithoutItsSourceIsNotValid) {
  Log::Capture log(Log::Error);
  // The path names a source no repository holds, so the program is invalid, compute fails, and the
  // path appears in the logged error.
  ImageProgram program("TestShaders/missing.frag");
  EXPECT_FALSE(program.isValid());
  GlImage target(ImageDescriptor(PixelType::Float, {2, 2, 1}));
  EXPECT_FALSE(program.compute(target));
  EXPECT_TRUE(log.contains(Log::Error, "TestShaders/missing.frag"));
}

}  // namespace
}  // namespace Valdoran::GL
