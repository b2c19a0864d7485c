/*
 * Tests for the leaf that runs a mask over a stash of one operand's channels and yields one
 * channel per pixel. The stash keeps one record of cached channel values per OpenMP thread, next
 * to a cheap variable expression that points at those records. Copies, moves and builder chains on
 * temporaries must each rebind that pointer to their own records, and readsOwnRecords checks this.
 * Further tests cover the strategy taken from the mask's GPU form, the logging and refusal of
 * missing masks, the channel limits and the generated shader text.
 */
#include "tests/imagemath/support/ExprFixtures.h"

#include "host/core/Log.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <limits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// True when the leaf's stash variable reads the leaf's own records. Writes
/// through the variable's pointer, so that a pointer into freed storage is
/// caught under AddressSanitizer.
template <typename Leaf>
bool readsOwnRecords(MaskLeaf<Leaf> const& leaf) {
  // The cheap expression holds a pointer to the records; if it differs from this stash's records,
  // it still points into another leaf's stash.
  auto* records = leaf.stash().cheapExpression().entries();
  if (records != &leaf.stash().entries()) return false;
  (*records)[0].values[0] = 42.0;
  bool const same = leaf.stash().entries()[0].values[0] == 42.0;
  (*records)[0].values[0] = 0.0;
  return same;
}

TEST(MaskLeafTest, DescribesOneChannelOfItsImage) {
  auto image = makeImage(PixelType::Float, 3, {5, 4, 2});
  auto const leaf = makeMaskLeaf(InLeaf(*image), gpuMask());
  ImageDescriptor expected = image->descriptor();
  expected.setChannels(1);
  EXPECT_EQ(leaf.imgDesc(), expected);
  EXPECT_EQ(leaf.numImgs(), 1);
  // The leaf reports one channel but keeps the operand's channel count, here 3, and the stash
  // holds all of them.
  EXPECT_EQ(leaf.numChannels(), 3);
  EXPECT_EQ(leaf.leafDescriptor(), image->descriptor());
  EXPECT_EQ(leaf.stash().numImgs(), 1);
  EXPECT_EQ(leaf.stash().imgDesc().channels(), 3);
}

TEST(MaskLeafTest, StrategyFollowsTheMasksGpuForm) {
  auto image = makeImage(PixelType::Float, 3);
  EXPECT_EQ(makeMaskLeaf(InLeaf(*image), cpuOnlyMask()).deviceStrategy(), DeviceStrategy::CpuOnly);
  EXPECT_EQ(makeMaskLeaf(InLeaf(*image), gpuMask()).deviceStrategy(), DeviceStrategy::GpuAllowed);
  // Takes the missing-mask errors logged by the null-mask leaves below.
  Log::Capture quiet;
  // With no mask the leaf falls back to the strategy of its operand: GPU for a float image, CPU
  // for a double one.
  EXPECT_EQ(makeMaskLeaf(InLeaf(*image), nullptr).deviceStrategy(), DeviceStrategy::GpuAllowed);
  auto doubles = makeImage(PixelType::Double, 1);
  EXPECT_EQ(makeMaskLeaf(InLeaf(*doubles), nullptr).deviceStrategy(), DeviceStrategy::CpuOnly);
}

TEST(MaskLeafTest, MissingMaskIsLoggedOnlyWhenErrorsAreAccepted) {
  auto image = makeImage(PixelType::Float, 1);
  {
    Log::Capture capture(Log::Error);
    auto const leaf = makeMaskLeaf(InLeaf(*image), nullptr);
    // The error is logged once, when the leaf is built.
    EXPECT_EQ(capture.count(), 1u);
    EXPECT_TRUE(capture.contains(Log::Error, "No mask provided!"));
    EXPECT_EQ(leaf.mask(), nullptr);
    auto const copy = leaf;
    // Copying a leaf that has no mask logs nothing further.
    EXPECT_EQ(capture.count(), 1u);
  }
  Log::Capture capture(Log::Trace);
  // With the threshold above Error the missing-mask message is dropped, yet the leaf is still
  // built without a mask.
  Log::setThreshold(Log::Error + 1);
  auto const leaf = makeMaskLeaf(InLeaf(*image), nullptr);
  Log::setThreshold(Log::Trace);
  EXPECT_EQ(capture.count(), 0u);
  EXPECT_EQ(leaf.mask(), nullptr);
}

TEST(MaskLeafTest, LeavesOfNoOrTooManyChannelsAreRefused) {
  auto many = makeImage(PixelType::Float, 289, {2, 2, 1});
  // 289 channels are refused while 288 pass, so 288 is the largest channel count the operand may
  // have.
  EXPECT_THROW(makeMaskLeaf(InLeaf(*many), gpuMask()), std::invalid_argument);
  auto most = makeImage(PixelType::Float, 288, {2, 2, 1});
  EXPECT_NO_THROW(makeMaskLeaf(InLeaf(*most), gpuMask()));
  // An operand without channels would make the stash divide by zero.
  EXPECT_THROW(makeMaskLeaf(StashVariable<double>(0), gpuMask()), std::invalid_argument);
}

TEST(MaskLeafTest, TheMaskGetsAtMostFourChannelValues) {
  double const values[6] = {1, 2, 3, 4, 5, 6};
  float gathered[4] = {-1, -1, -1, -1};
  // Six values go in, but only the first four land in the float array.
  MaskLeaf<InLeaf>::gatherMaskChannels(values, 6, gathered);
  EXPECT_EQ(gathered[0], 1.0f);
  EXPECT_EQ(gathered[3], 4.0f);
  MaskLeaf<InLeaf>::gatherMaskChannels(values, 2, gathered);
  EXPECT_EQ(gathered[1], 2.0f);
  // With two values, the remaining lanes are cleared to zero rather than left at -1.
  EXPECT_EQ(gathered[2], 0.0f);
  EXPECT_EQ(gathered[3], 0.0f);
}

TEST(MaskLeafTest, AFreshStashHasOneEmptyRecordPerThread) {
  auto image = makeImage(PixelType::Float, 2);
  auto const leaf = makeMaskLeaf(InLeaf(*image), gpuMask());
  auto const& records = leaf.stash().entries();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(omp_get_max_threads()));
  for (auto const& record : records) {
    // An unused record carries the largest 64-bit key and zero values.
    EXPECT_EQ(record.key, std::numeric_limits<std::uint64_t>::max());
    for (double v : record.values) EXPECT_EQ(v, 0.0);
  }
  // Both stash expressions cover the operand's two channels.
  EXPECT_EQ(leaf.stash().expensiveChannels(), 2);
  EXPECT_EQ(leaf.stash().cheapChannels(), 2);
  EXPECT_TRUE(readsOwnRecords(leaf));
}

TEST(MaskLeafTest, CopiesAndMovesReadTheirOwnRecords) {
  auto image = makeImage(PixelType::Float, 1);
  auto mask = gpuMask();
  auto leaf = std::make_unique<MaskLeaf<InLeaf>>(InLeaf(*image), mask);
  leaf->stash().entries()[0].key = 7;
  MaskLeaf<InLeaf> copy(*leaf);
  // The mask is shared, not cloned: the local pointer, the leaf and the copy make three owners.
  EXPECT_EQ(mask.use_count(), 3);
  // A copy starts with fresh records instead of taking the source's cached key 7.
  EXPECT_EQ(copy.stash().entries()[0].key, std::numeric_limits<std::uint64_t>::max());
  MaskLeaf<InLeaf> moved(std::move(*leaf));
  leaf.reset();
  // The move takes over the source's reference to the mask, so freeing the emptied source keeps
  // the count at three.
  EXPECT_EQ(mask.use_count(), 3);
  EXPECT_TRUE(readsOwnRecords(copy));
  EXPECT_TRUE(readsOwnRecords(moved));
}

TEST(MaskLeafTest, BuilderChainsOnTemporariesNeverReadFreedRecords) {
  auto image = makeImage(PixelType::Float, 1);
  // `> 0` builds a comparison over a temporary leaf, and the copy it stores must point at its own
  // records, not at the temporary's.
  auto const test = makeMaskLeaf(InLeaf(*image), gpuMask()) > 0;
  EXPECT_TRUE(readsOwnRecords(test.lhs()));
  auto const select = internal::SelectTpl(makeMaskLeaf(InLeaf(*image), gpuMask()) > 0,
                                          display(decibel(absAmplitude(InLeaf(*image)))), Scalar<double>(0.0));
  EXPECT_TRUE(readsOwnRecords(select.condition().lhs()));
  auto const copied = select;
  // Copying the select copies the condition again, and that copy must rebind too.
  EXPECT_TRUE(readsOwnRecords(copied.condition().lhs()));
  // The wrapper stores one more copy of the comparison, which must also rebind.
  auto const wrapped = internal::DeviceStrategyWrapperTpl(makeMaskLeaf(InLeaf(*image), gpuMask()) > 0,
                                                          DeviceStrategy::Limited);
  EXPECT_TRUE(readsOwnRecords(wrapped.operand().lhs()));
}

TEST(MaskLeafTest, ChildrenAndAccessorsReachTheStash) {
  auto image = makeImage(PixelType::Float, 1);
  auto mask = gpuMask();
  auto leaf = makeMaskLeaf(InLeaf(*image), mask);
  internal::MaskLeafBase& base = leaf;
  EXPECT_EQ(base.mask(), mask);
  // The base's operand is the stash's expensive expression, that is, the operand as read from the
  // image.
  EXPECT_EQ(&base.operand(), static_cast<internal::GlExprInterface const*>(&leaf.stash().expensiveExpression()));
  auto const children = static_cast<MaskLeaf<InLeaf> const&>(leaf).children();
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0], static_cast<internal::GlExprInterface const*>(&leaf.stash()));
  auto const stashChildren = leaf.stash().children();
  // The stash has two children, while its cheap variable has none.
  ASSERT_EQ(stashChildren.size(), 2u);
  EXPECT_TRUE(leaf.stash().cheapExpression().children().empty());
  EXPECT_EQ(leaf.stash().deviceStrategy(), DeviceStrategy::GpuAllowed);
}

TEST(MaskLeafTest, MissingMasksAreFoundAnywhereInATree) {
  auto image = makeImage(PixelType::Float, 1);
  Log::Capture quiet;
  auto const withMask = internal::SelectTpl(makeMaskLeaf(InLeaf(*image), gpuMask()) > 0,
                                            decibel(absAmplitude(InLeaf(*image))), Scalar<float>(0.0f));
  EXPECT_NO_THROW(internal::checkMasksPresent(withMask));
  auto const without = internal::SelectTpl(makeMaskLeaf(InLeaf(*image), nullptr) > 0,
                                           decibel(absAmplitude(InLeaf(*image))), Scalar<float>(0.0f));
  // The null mask is found inside the select's condition and refused with invalid_argument.
  EXPECT_THROW(internal::checkMasksPresent(without), std::invalid_argument);
}

TEST(MaskLeafTest, StashVariableStandsForTheStashedChannels) {
  for (int channels : {0, 1, 2, 3, 4, 5}) {
    StashVariable<double> const variable(channels);
    static char const* const texts[] = {"", "varval.r", "varval.rg", "varval.rgb", "varval", ""};
    // Only one to four channels give text, a swizzle of the function-local varval; 0 and 5 give
    // none, and both flags give the same result.
    EXPECT_EQ(variable.evalString(false), texts[channels]);
    EXPECT_EQ(variable.evalString(true), texts[channels]);
  }
  StashVariable<double> const three(3);
  ImageDescriptor const d = three.imgDesc();
  EXPECT_EQ(d.pixelType(), PixelType::Double);
  // A stash variable describes no image: it has zero dimensions, counts no images and has no
  // uniforms or variables to define.
  EXPECT_EQ(d.dimensions(), Eigen::Vector3i(0, 0, 0));
  EXPECT_EQ(d.channels(), 3);
  EXPECT_EQ(three.numImgs(), 0);
  EXPECT_EQ(three.deviceStrategy(), DeviceStrategy::GpuAllowed);
  std::string out;
  three.getUniformDefinitionList(out, {}, "");
  three.getVariableDefinitionList(out, {}, "");
  EXPECT_TRUE(out.empty());
}

TEST(MaskLeafTest, ShaderTextCallsTheMasksFunctionOnTheStashedValues) {
  auto image = makeImage(PixelType::Float, 2, {4, 3, 1});
  auto const test = makeMaskLeaf(InLeaf(*image), gpuMask()) > 0;
  internal::tagAndAssignNamesHelper(test, "");
  EXPECT_EQ(test.lhs().evalString(false),
            "valdoranVec4(mask_isInside((vec3(valdoranPixel) + 0.5) / vec3(4, 3, 1), valdoranVec4(stash0())) ? "
            "255.0 : 0.0)");
  std::string uniforms;
  test.getUniformDefinitionList(uniforms, {}, "");
  EXPECT_NE(uniforms.find("uniform sampler2D image0;\n"), std::string::npos);
  EXPECT_NE(uniforms.find("vec4 stash0() {\n  vec4 varval = valdoranVec4(valdoranReadLinear(image0, image0Scale, "
                          "image0Shift));\n  return valdoranVec4(varval.rg);\n}\n"),
            std::string::npos);
  EXPECT_NE(uniforms.find("bool mask_isInside(vec3 texCoord, vec4 value)"), std::string::npos);
  // The comparison constant 0 becomes an int uniform.
  EXPECT_NE(uniforms.find("uniform int scalari0;\n"), std::string::npos);
  // A CPU-only mask emits a constant zero where the mask call would go.
  EXPECT_EQ(makeMaskLeaf(InLeaf(*image), cpuOnlyMask()).evalString(true), "valdoranVec4(0.0)");
}

}  // namespace
}  // namespace Valdoran::ImageMath
