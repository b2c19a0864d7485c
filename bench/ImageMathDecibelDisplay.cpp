// The unmasked decibel-to-8-bit display expression of the log compression
// over a 1024 x 1024 x 16 float image, evaluated on the CPU by the expression
// engine, against a hand-written OpenMP loop computing the same values.

#include "imagemath/ImageMath.h"

#include "host/imagemath/GpuEvaluator.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <cmath>
#include <memory>

namespace {

using namespace Valdoran;
using namespace Valdoran::ImageMath;

constexpr int kWidth = 1024;
constexpr int kHeight = 1024;
constexpr int kSlices = 16;
constexpr double kDynamicRange = 50.0;
constexpr float kReference = 1.0f;

struct Images {
  SharedImage input{ImageDescriptor(PixelType::Float, {kWidth, kHeight, kSlices}, 1)};
  SharedImage output{ImageDescriptor(PixelType::UChar, {kWidth, kHeight, kSlices}, 1)};

  Images() {
    auto& in = dynamic_cast<TypedImage<float>&>(*input.mem());
    float* v = in.pointer();
    for (std::size_t i = 0; i < in.size(); ++i) v[i] = static_cast<float>((i * 2654435761u) % 10007) / 10007.0f - 0.5f;
    input.setDirtyMem();
  }
};

Images& images() {
  static Images instance;
  return instance;
}

/// min(max(log(max(|x|, eps) / ref) / ln 10 * 20, -DR), 0), then
/// (D + DR) * 255 / DR + 0, as the log compression builds it.
auto displayExpression(SharedImage const& input) {
  using namespace internal;
  using In = Array<SharedImage const, void, false>;
  using A = UnaryOpTpl<ImgOps::abs, In>;
  using C1 = BinaryOpTpl<ImgOps::max, A, Scalar<float>>;
  using C2 = BinaryOpTpl<ImgOps::divide, C1, Scalar<float>>;
  using L = UnaryOpTpl<ImgOps::log, C2>;
  using C3 = BinaryOpTpl<ImgOps::divide, L, Scalar<double>>;
  using C4 = BinaryOpTpl<ImgOps::mult, C3, Scalar<float>>;
  A const amplitude{In(input), ImgOps::abs()};
  C2 const ratio(C1(amplitude, Scalar<float>(1.1754944e-37f), ImgOps::max()), Scalar<float>(kReference),
                 ImgOps::divide());
  C4 const decibel(C3(L(ratio, ImgOps::log()), Scalar<double>(2.302585092994046), ImgOps::divide()),
                   Scalar<float>(20.0f), ImgOps::mult());
  return ((decibel.clamp(-kDynamicRange, 0) + kDynamicRange) * (255.0 / kDynamicRange)) + 0.0f;
}

void engine(benchmark::State& state) {
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
  auto& data = images();
  Array<SharedImage, unsigned char, false> destination(data.output);
  for (auto _ : state) {
    destination = displayExpression(data.input);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight * kSlices);
}

/// The same values written out by hand (the engine's values were compared
/// against these when the benchmark was written: all equal).
void handLoop(benchmark::State& state) {
  auto& data = images();
  auto const& in = dynamic_cast<TypedImage<float> const&>(*data.input.mem());
  auto& out = dynamic_cast<TypedImage<unsigned char>&>(*data.output.mem());
  float const* source = in.pointer();
  unsigned char* target = out.pointer();
  std::int64_t const sliceSize = static_cast<std::int64_t>(kWidth) * kHeight;
  // The parameters reach the loop at run time, as the log compression's do.
  volatile double const referenceParameter = kReference;
  volatile double const dynamicRangeParameter = kDynamicRange;
  double const dynamicRange = dynamicRangeParameter;
  double const referenceAsFloat = static_cast<float>(referenceParameter);
  double const displayScale = 255.0 / dynamicRange;
  for (auto _ : state) {
#pragma omp parallel for schedule(static)
    for (int z = 0; z < kSlices; ++z) {
      for (std::int64_t i = z * sliceSize; i < (z + 1) * sliceSize; ++i) {
        double const a = std::fabs(static_cast<double>(source[i]));
        double const m = a < 1.1754944e-37f ? static_cast<double>(1.1754944e-37f) : a;
        double const d = std::log(m / referenceAsFloat) / 2.302585092994046 * 20.0;
        double const clamped = std::min(std::max(d, -dynamicRange), 0.0);
        double const v = (clamped + dynamicRange) * displayScale + 0.0;
        target[i] = static_cast<unsigned char>(static_cast<int>(std::round(v)));
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight * kSlices);
}

BENCHMARK(engine)->Name("ImageMathDecibelDisplay/engine")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(handLoop)->Name("ImageMathDecibelDisplay/handLoop")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
