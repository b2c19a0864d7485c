// The CPU loop evaluates runs of elements, fusing element-wise nodes into one
// vectorised loop and sharing rows of a single slice among threads; its
// stores are those of evaluating every element on its own through
// `valueAt` and storing it, byte for byte, NaN and integer stores included.

#include "tests/imagemath/support/Catalogue.h"
#include "tests/imagemath/support/ColumnMask.h"
#include "tests/imagemath/support/ImageValues.h"

#include "host/cuda/CpuIsa.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace Valdoran::ImageMath {
namespace {

using namespace Test;

/// Input values with zeros of both signs, NaN, infinities, tiny and huge
/// magnitudes, and halves that integer stores round.
float inputValue(int x, int y, int z, int c) {
  int const i = ((z * 131 + y) * 517 + x) * 2 + c;
  switch (i % 11) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return -0.0f;
    case 2: return std::numeric_limits<float>::infinity();
    case 3: return 1e-30f * static_cast<float>(i % 7);
    case 4: return 0.5f + static_cast<float>(i % 300);
    case 5: return 3e38f;
    default: return std::sin(0.37f * static_cast<float>(i)) * 40.0f;
  }
}

/// Every element of the destination evaluated on its own, then stored as
/// the loop stores it: (w + 0) * 1 into float and double destinations (which
/// turns -0 into +0), w itself into integers.
template <typename E, typename Tree>
std::vector<E> elementByElement(Tree const& tree, ImageDescriptor const& d) {
  auto const typed = internal::convertNode<float>(tree, internal::ConversionContext());
  auto const prepared = internal::prepare(typed);
  std::vector<E> values;
  internal::ElementPosition p;
  for (p.z = 0; p.z < d.slices(); ++p.z)
    for (p.y = 0; p.y < d.height(); ++p.y)
      for (p.x = 0; p.x < d.width(); ++p.x, ++p.pixel)
        for (p.c = 0; p.c < d.channels(); ++p.c, ++p.index)
          values.push_back(internal::storeValue<E>(static_cast<double>(prepared.valueAt(p)), std::is_integral_v<E>, 0.0, 1.0));
  return values;
}

template <typename E, typename Tree>
void expectSameStores(Tree const& tree, char const* what) {
  ImageDescriptor const d = tree.imgDesc();
  std::vector<E> const expected = elementByElement<E>(tree, d);
  for (CUDA::CpuIsa isa : {CUDA::CpuIsa::Baseline, CUDA::CpuIsa::X86_64_V3, CUDA::CpuIsa::X86_64_V4}) {
    CUDA::CpuIsaScope scope(isa);
    auto const result = tree.template evaluateIntoImage<E>(true);
    ASSERT_EQ(result->descriptor().byteSize(), expected.size() * sizeof(E));
    EXPECT_EQ(std::memcmp(result->mem()->data(), expected.data(), expected.size() * sizeof(E)), 0)
        << what << ", " << CUDA::cpuIsaName(CUDA::cpuIsa());

  }
}

class RunEvaluationTest : public ::testing::Test {
 protected:
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
};

TEST_F(RunEvaluationTest, SingleSlicesSharedAmongThreadsStoreWhatEveryElementGives) {
  // One slice large enough to be shared, rows of an odd length (runs end
  // inside rows), and two channels.
  auto input = imageOf<float>({517, 131, 1}, 2, inputValue);
  auto other = imageOf<float>({517, 131, 1}, 2, [](int x, int y, int z, int c) { return inputValue(y, x, z, 1 - c); });
  InLeaf const in(*input);
  InLeaf const second(*other);
  auto mask = std::make_shared<ColumnMask>();
  using Types = Catalogue<InLeaf, InLeaf>;
  expectSameStores<unsigned char>(Types::maskedDisplay(in, mask, absAmplitude(in)), "masked display");
  expectSameStores<float>(Types::maskedDecibel(in, mask, absAmplitude(in)), "masked decibel");
  expectSameStores<unsigned char>(display(decibel(absAmplitude(in))), "display");
  using internal::BinaryOpTpl;
  using internal::UnaryOpTpl;
  expectSameStores<float>(BinaryOpTpl(in, second, ImgOps::min()), "minimum");
  expectSameStores<double>(BinaryOpTpl(Scalar<int>(3), in, ImgOps::max()), "maximum");
  expectSameStores<short>(BinaryOpTpl(in, Scalar<double>(1000.5), ImgOps::mult()), "product");
  expectSameStores<unsigned int>(BinaryOpTpl(in, second, ImgOps::divide()), "quotient");
  expectSameStores<int>(UnaryOpTpl<ImgOps::sqrt, InLeaf>(in, ImgOps::sqrt()) * 1e9, "root");
  expectSameStores<char>(UnaryOpTpl<ImgOps::pow2, InLeaf>(in, ImgOps::pow2()) > 10.0f, "comparison");
}

}  // namespace
}  // namespace Valdoran::ImageMath
