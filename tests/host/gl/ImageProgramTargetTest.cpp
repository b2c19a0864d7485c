/*
 * Checks three things about ImageProgram. Its fragment stage is told through the preamble whether
 * the target is float, signed or unsigned integer, and how many channels it has. Giving the same
 * defines or include again keeps the built program while a changed define rebuilds it. The OpenGL
 * form of IntensityMask classifies texels as the CPU maskValue does, for several invalid values
 * including NaN.
 */
#include "GlTestSupport.h"

#include "host/gl/GlImage.h"
#include "host/gl/ImageProgram.h"
#include "host/gl/IntensityMaskInclude.h"
#include "host/image/IntensityMask.h"
#include "host/image/TypedImage.h"

#include <cmath>
#include <limits>

namespace Valdoran::GL {
namespace {

using Testing::GlTest;

/// Writes the kind of target and the channel count the preamble announces.
char const* const kTargetKind = R"(
#if defined(VALDORAN_TARGET_INT)
layout(location = 0) out ivec4 o;
void main() { o = ivec4(-1, VALDORAN_TARGET_CHANNELS, 0, 0); }
#elif defined(VALDORAN_TARGET_UINT)
layout(location = 0) out uvec4 o;
void main() { o = uvec4(2u, uint(VALDORAN_TARGET_CHANNELS), 0u, 0u); }
#else
layout(location = 0) out vec4 o;
void main() { o = vec4(3.5, float(VALDORAN_TARGET_CHANNELS), 0.0, 0.0); }
#endif
)";

// toMem downloads the texture, and the cast throws std::bad_cast if the pixel type is not T.
template <typename T>
TypedImage<T> readBack(GlImage const& image) {
  return dynamic_cast<TypedImage<T>&>(*image.toMem());
}

TEST_F(GlTest, ImageProgramTellsTheFragmentStageItsTargetKind) {
  ImageProgram program(kTargetKind, "", true);
  GlImage floats(ImageDescriptor(PixelType::Float, {2, 2, 1}, 2));
  // setTargetFormat comes before each compute, since the macros the shader sees depend on the
  // target format.
  ASSERT_TRUE(program.setTargetFormat(floats.descriptor()));
  ASSERT_TRUE(program.compute(floats));
  EXPECT_EQ(readBack<float>(floats).at(1, 1, 0, 0), 3.5f);
  EXPECT_EQ(readBack<float>(floats).at(1, 1, 0, 1), 2.0f);

  GlImage shorts(ImageDescriptor(PixelType::Short, {2, 2, 1}, 1));
  ASSERT_TRUE(program.setTargetFormat(shorts.descriptor()));
  ASSERT_TRUE(program.compute(shorts));
  // A short target takes the signed-integer branch, whose first channel is -1.
  EXPECT_EQ(readBack<short>(shorts).at(0, 1), -1);

  GlImage bytes(ImageDescriptor(PixelType::UChar, {2, 2, 1}, 2));
  ASSERT_TRUE(program.setTargetFormat(bytes.descriptor()));
  ASSERT_TRUE(program.compute(bytes));
  // An unsigned byte target takes the unsigned branch: channel 0 is the constant 2 and channel 1
  // is the channel count, also 2.
  EXPECT_EQ(readBack<unsigned char>(bytes).at(1, 0, 0, 0), 2);
  EXPECT_EQ(readBack<unsigned char>(bytes).at(1, 0, 0, 1), 2);
}

TEST_F(GlTest, SettingTheSameSourcesAgainKeepsTheBuiltProgram) {
  // The source needs both X and the "affine" include, which IntensityMaskInclude supplies under
  // that name. A built id is expected only after both are given.
  ImageProgram program("layout(location = 0) out vec4 o;\n#include \"affine\"\nvoid main() { o = vec4(X); }", "", true);
  IntensityMaskInclude const include(1.0f, "affine");
  ASSERT_TRUE(program.setDefines("#define X 1.0"));
  ASSERT_TRUE(program.addAbstractIncludeDefinition(include));
  GLuint const built = program.id();
  ASSERT_NE(built, 0u);
  EXPECT_TRUE(program.setDefines("#define X 1.0"));
  EXPECT_TRUE(program.addAbstractIncludeDefinition(include));
  // Giving identical defines and the same include again keeps the same program id.
  EXPECT_EQ(program.id(), built);
  EXPECT_TRUE(program.setDefines("#define X 2.0"));
  // A different define produces a program with a new id.
  EXPECT_NE(program.id(), built);
}

/// 1 where the "mask" include says inside, 0 elsewhere, for the texels of u_values.
char const* const kMaskProbe = R"(in vec2 v_texCoord;
uniform sampler2D u_values;
layout(location = 0) out vec4 o;
#include "mask"
void main() {
  vec4 value = texelFetch(u_values, ivec2(gl_FragCoord.xy), 0);
  o = vec4(mask_isInside(vec3(v_texCoord, 0.0), value) ? 1.0 : 0.0);
}
)";

TEST_F(GlTest, IntensityMaskAgreesOnTheCpuAndInOpenGl) {
  float const nan = std::numeric_limits<float>::quiet_NaN();
  // The row includes zero, -32768 and NaN, and each of them is used in turn as the invalid value,
  // so every case has texels that equal it and texels that do not.
  float const values[] = {0.0f, -32768.0f, nan, 7.0f, -32768.0f, 1.0f};
  GlImage source(ImageDescriptor(PixelType::Float, {6, 1, 1}), values);
  for (float invalid : {-32768.0f, nan, 0.0f}) {
    SCOPED_TRACE(invalid);
    IntensityMask const mask(PixelType::Float, invalid);
    ASSERT_TRUE(mask.glMask());
    ImageProgram program(kMaskProbe, "", true);
    ASSERT_TRUE(program.addAbstractIncludeDefinition(*mask.glMask()));
    // Arguments are set under the name "mask", matching the include name used in kMaskProbe.
    mask.glMask()->setArguments(program, "mask");
    program.setArgument("u_values", source);
    GlImage target(ImageDescriptor(PixelType::Float, {6, 1, 1}));
    ASSERT_TRUE(program.compute(target));
    TypedImage<float> const inside = readBack<float>(target);
    // Texel x counts as inside in OpenGL when the output exceeds 0.5. It must agree with the CPU
    // maskValue for the same value being positive.
    for (int x = 0; x < 6; ++x) EXPECT_EQ(inside.at(x, 0) > 0.5f, mask.maskValue(x, 0, 0, &values[x]) > 0) << x;
  }
}

}  // namespace
}  // namespace Valdoran::GL
