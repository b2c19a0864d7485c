// The unmasked decibel-to-8-bit display expression of the log compression
// over a 1024 x 1024 x 16 float image, evaluated on the CPU by the expression
// engine (in double, as it always computes), timed against its yardstick: a
// plain float loop of the same display values with a vectorised logarithm,
// with the same threads; the bytes in which the two differ are counted.

#include "Yardstick.h"

#include "imagemath/ImageMath.h"

#include "host/imagemath/GpuEvaluator.h"

#include <benchmark/benchmark.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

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

/// log(x) for positive normal floats, written to vectorise: x = 2^e m with m
/// in [sqrt(1/2), sqrt(2)), log m = 2 atanh(t) with t = (m - 1) / (m + 1),
/// summed to t^9 (|t| < 0.172: the next term is below float precision).
inline float plainLog(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  // The exponent of x / sqrt(2), so that m lands around 1.
  std::uint32_t const shifted = bits - 0x3f3504f3u;
  int const e = static_cast<int>(shifted) >> 23;
  std::uint32_t const mantissaBits = bits - (static_cast<std::uint32_t>(e) << 23);
  float m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  float const t = (m - 1.0f) / (m + 1.0f);
  float const t2 = t * t;
  float const series = t * (2.0f + t2 * (2.0f / 3.0f + t2 * (2.0f / 5.0f + t2 * (2.0f / 7.0f + t2 * (2.0f / 9.0f)))));
  return static_cast<float>(e) * 0.693147180559945f + series;
}

/// The yardstick: the same display values computed in float with a
/// vectorised logarithm, all elements at once, with the same threads.
void plainDisplay(float const* source, unsigned char* target, std::int64_t count, float reference, float dynamicRange) {
  float const displayScale = 255.0f / dynamicRange;
  std::int64_t const chunk = 1 << 14;
#pragma omp parallel for schedule(static)
  for (std::int64_t first = 0; first < count; first += chunk) {
    std::int64_t const last = std::min(count, first + chunk);
#pragma omp simd
    for (std::int64_t i = first; i < last; ++i) {
      float const a = std::fabs(source[i]);
      float const m = a < 1.1754944e-37f ? 1.1754944e-37f : a;
      float const d = plainLog(m / reference) * (20.0f / 2.302585092994046f);
      float const clamped = std::min(std::max(d, -dynamicRange), 0.0f);
      float const v = (clamped + dynamicRange) * displayScale;
      target[i] = static_cast<unsigned char>(static_cast<int>(v + 0.5f));
    }
  }
}

/// The engine against the yardstick, both over the whole 16-slice image.
void engine(benchmark::State& state) {
  internal::GpuEvaluator::CpuOnlyScope cpuOnly;
  auto& data = images();
  Array<SharedImage, unsigned char, false> destination(data.output);
  auto const& in = dynamic_cast<TypedImage<float> const&>(*data.input.mem());
  std::int64_t const count = static_cast<std::int64_t>(kWidth) * kHeight * kSlices;
  std::vector<unsigned char> plain(static_cast<std::size_t>(count));
  // The parameters reach the loop at run time, as the log compression's do.
  volatile float const reference = kReference;
  volatile float const dynamicRange = static_cast<float>(kDynamicRange);
  Bench::timeAgainstYardstick(
      state,
      [&] {
        destination = displayExpression(data.input);
        benchmark::ClobberMemory();
      },
      [&] {
        plainDisplay(in.pointer(), plain.data(), count, reference, dynamicRange);
        benchmark::ClobberMemory();
      });
  auto const& out = dynamic_cast<TypedImage<unsigned char> const&>(*data.output.mem());
  std::int64_t differing = 0;
  for (std::int64_t i = 0; i < count; ++i) differing += out.pointer()[i] != plain[static_cast<std::size_t>(i)];
  state.counters["differing bytes"] = static_cast<double>(differing);
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(engine)->Name("ImageMathDecibelDisplay/engine")->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
