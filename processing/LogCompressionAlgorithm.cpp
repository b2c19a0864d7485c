/*
 * Log-compresses one- or two-channel frames by building a single ImageMath expression from
 * amplitude to decibels to output values, then evaluating it once. The amplitude is the absolute
 * value for one channel and the square root of the channel-summed squares for two. The decibels
 * are clamped to [-DR, 0], then either kept as float or scaled to 8 bits. Masked inputs get NaN or
 * 0 outside the mask, together with a matching intensity mask. The algorithm class reads its three
 * parameters through `parameters()` under the mutex that `configure` also holds, and `compute`
 * feeds every frame through `processFrames` into a new set.
 */
#include "LogCompressionAlgorithm.h"

#include "DisplayGeometry.h"
#include "ImageAlgorithmFactoryHook.h"

#include "host/algorithm/Progress.h"
#include "host/core/Log.h"
#include "host/image/IntensityMask.h"
#include "imagemath/ImageMath.h"

#include <cmath>
#include <limits>
#include <utility>

namespace Valdoran::US {
namespace {

constexpr char const* kLogCompressionAlgorithmCategory = "LogCompressionAlgorithm";
/// Ten times the smallest normal float: keeps the logarithm finite where the
/// amplitude is 0.
constexpr float kEpsilon = 1.1754944e-37f;
// The expression's logarithm divided by ln 10 gives log10.
constexpr double kLn10 = 2.302585092994046;

using namespace ImageMath;
using In = Array<SharedImage const, void, false>;

In inputLeaf(SharedImage const& image) {
  // Nearest sampling with edge clamping reads the pixels exactly as stored.
  return In(image, false, MagFilter::Nearest, Wrap::ClampToEdge, Eigen::Vector4f::Zero());
}

template <typename T, typename Expression>
std::shared_ptr<SharedImage> evaluate(Expression const& root) {
  // The shared pointer takes ownership of the image returned by the evaluation.
  return std::shared_ptr<SharedImage>(root.template evaluateIntoImage<T>(false));
}

/// clamp(20 log10(max(A, eps) / r), -DR, 0) over the amplitude A.
template <typename A>
auto decibels(A&& amplitude, LogCompressionAlgorithm::Parameters const& p) {
  using namespace internal;
  using Limited = BinaryOpTpl<ImgOps::max, std::decay_t<A>, Scalar<float>>;
  using Relative = BinaryOpTpl<ImgOps::divide, Limited, Scalar<float>>;
  using Logarithm = UnaryOpTpl<ImgOps::log, Relative>;
  using Decimal = BinaryOpTpl<ImgOps::divide, Logarithm, Scalar<double>>;
  using Decibel = BinaryOpTpl<ImgOps::mult, Decimal, Scalar<float>>;
  // The reference enters the expression in single precision.
  float const reference = static_cast<float>(p.referenceAmplitude);
  Limited const limited(std::forward<A>(amplitude), Scalar<float>(kEpsilon), ImgOps::max());
  Relative const relative(limited, Scalar<float>(reference), ImgOps::divide());
  Decimal const decimal(Logarithm(relative, ImgOps::log()), Scalar<double>(kLn10), ImgOps::divide());
  Decibel const decibel(decimal, Scalar<float>(20.0f), ImgOps::mult());
  // Amplitudes above the reference clamp to 0 dB.
  return decibel.clamp(-p.dynamicRange, 0);
}

/// The rest of the expression over the amplitude, its evaluation, the
/// output's mask and modality.
template <typename A>
std::shared_ptr<SharedImage> applyLogCompressionFromAmplitude(A&& amplitude, SharedImage const& image,
                                                              LogCompressionAlgorithm::Parameters const& p) {
  bool const hasMask = image.mask() != nullptr;
  auto const decibel = decibels(std::forward<A>(amplitude), p);
  std::shared_ptr<SharedImage> result;
  if (!p.normalizeEnvelope) {
    if (!hasMask) {
      result = evaluate<float>(decibel);
    } else {
      // Pixels whose mask value is above 0 count as valid.
      auto const valid = makeMaskLeaf(inputLeaf(image), image.mask()) > 0;
      result = evaluate<float>(
          internal::SelectTpl(valid, decibel, Scalar<float>(std::numeric_limits<float>::quiet_NaN())));
      result->setMask(std::make_shared<IntensityMask>(result->descriptor().pixelType(),
                                                      std::numeric_limits<float>::quiet_NaN()));
    }
  } else if (!hasMask) {
    // Maps [-DR, 0] onto [0, 255]; for example, with DR 50, -50 dB gives 0, -25 dB gives 127.5 and
    // 0 dB gives 255.
    result = evaluate<unsigned char>(((decibel + p.dynamicRange) * (255.0 / p.dynamicRange)) + 0.0f);
  } else {
    auto const valid = makeMaskLeaf(inputLeaf(image), image.mask()) > 0;
    // Valid pixels use 1 .. 255 so that 0 is left free to mark pixels outside the mask; with DR
    // 50, -50 dB gives 1 and 0 dB gives 255.
    auto const display = ((decibel + p.dynamicRange) * (254.0 / p.dynamicRange)) + 1.0f;
    result = evaluate<unsigned char>(internal::SelectTpl(valid, display, Scalar<double>(0.0)));
    result->setMask(std::make_shared<IntensityMask>(result->descriptor().pixelType(), 0.0f));
  }
  result->setModality(image.modality());
  return result;
}

}  // namespace

LogCompressionAlgorithm::LogCompressionAlgorithm(SharedImageSet const* imageSet) : m_input(imageSet) {
  m_dynamicRange.setAttribute("suffix", "dB");
  m_dynamicRange.setAttribute("decimals", "1");
  m_dynamicRange.setAttribute("min", "5");
  m_dynamicRange.setAttribute("max", "100");
}

LogCompressionAlgorithm::~LogCompressionAlgorithm() = default;

bool LogCompressionAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  return createImageAlgorithm<LogCompressionAlgorithm>(
      data, out, "Log Compression", {ImageStream::Kind2D, ImageStream::KindVolume}, [](SharedImageSet const& set) {
        int const kind = set.kind();
        if (kind < 1 || kind > 4 || !set.get(0)) return false;
        int const channels = set.get(0)->descriptor().channels();
        return channels == 1 || channels == 2;
      });
}

void LogCompressionAlgorithm::configure(Properties const* properties) {
  // Holding the same mutex as `parameters()` keeps a frame from seeing a half-written set of
  // values.
  std::lock_guard<std::mutex> lock(m_mutex);
  Algorithm::configure(properties);
}

LogCompressionAlgorithm::Parameters LogCompressionAlgorithm::parameters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_dynamicRange.value(), m_referenceAmplitude.value(), m_normalizeEnvelope.value()};
}

void LogCompressionAlgorithm::compute() {
  // Error stays in place on every early return; only `processFrames`' status replaces it.
  setStatus(Error);
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kLogCompressionAlgorithmCategory, "No input image given");
    return;
  }
  m_output = std::make_unique<SharedImageSet>();
  int const status =
      processFrames(*m_input, m_output, {progress(), "Log Compression", kLogCompressionAlgorithmCategory, "Error while filtering image ", {}});
  if (status == Success) m_output->setModality(m_input->modality());
  setStatus(status);
}

OwningDataList LogCompressionAlgorithm::takeOutput() {
  OwningDataList list;
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result LogCompressionAlgorithm::processImage(SharedImage const& image,
                                                                      DataComponentList const& components) const {
  Parameters const p = parameters();
  int const channels = image.descriptor().channels();
  if (channels != 1 && channels != 2) {
    VALDORAN_LOG(Log::Error, kLogCompressionAlgorithmCategory, "Expected 1 or 2 channels, got " << channels);
    return failure();
  }
  auto result = logCompression(image, p);
  if (!result) return failure();
  PixelType const type = p.normalizeEnvelope ? PixelType::UChar : PixelType::Float;
  // The output components describe one-channel images of the chosen pixel type.
  return {result, fixupComponents(components, type, 1)};
}

std::shared_ptr<SharedImage> LogCompressionAlgorithm::logCompression(SharedImage const& image,
                                                                     Parameters const& parameters) {
  int const channels = image.descriptor().channels();
  if (channels != 1 && channels != 2) {
    VALDORAN_LOG(Log::Error, kLogCompressionAlgorithmCategory, "Expected 1 or 2 channels, got " << channels);
    return nullptr;
  }
  // The negated test also refuses a NaN dynamic range.
  if (!(std::isfinite(parameters.dynamicRange) && parameters.dynamicRange > 0.0)) {
    VALDORAN_LOG(Log::Error, kLogCompressionAlgorithmCategory,
                 "The dynamic range must be a positive number of decibels, got " << parameters.dynamicRange);
    return nullptr;
  }
  using namespace internal;
  In const in = inputLeaf(image);
  if (channels == 1) return applyLogCompressionFromAmplitude(UnaryOpTpl(in, ImgOps::abs()), image, parameters);
  using Squares = UnaryOpTpl<ImgOps::pow2, In>;
  using Sum = ChannelReductionTpl<ImgOps::add, Squares>;
  return applyLogCompressionFromAmplitude(UnaryOpTpl(Sum(Squares(in, ImgOps::pow2())), ImgOps::sqrt()), image,
                                          parameters);
}

}  // namespace Valdoran::US
