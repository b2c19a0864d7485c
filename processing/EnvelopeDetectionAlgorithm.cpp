/*
 * Turns each frame into an envelope image. `processImage` first snapshots all parameters under the
 * mutex, sends two-channel frames straight to log compression, and validates, copies and
 * demodulates the rest through the shared `IqDemodulation`. It then log-compresses when asked.
 * Compressed results get components rewritten by `fixupComponents`. `compute` drives this per
 * frame through `processFrames` with progress reporting.
 */
#include "EnvelopeDetectionAlgorithm.h"

#include "DisplayGeometry.h"
#include "ImageAlgorithmFactoryHook.h"

#include "host/algorithm/Progress.h"
#include "host/core/Log.h"

#include <cmath>

namespace Valdoran::US {
namespace {

constexpr char const* kEnvelopeDetectionAlgorithmCategory = "EnvelopeDetectionAlgorithm";
// The demodulator's low-pass cutoff is the demodulation frequency times this factor: 3.5 MHz at
// the default.
constexpr double kCutoffFactor = 1.0;
// The tap count is part of the demodulator's cache key, so changing it rebuilds the cached filter.
constexpr int kFilterTaps = 101;
/// The image's clone option that copies its pixels.
constexpr int kCopyPixels = 1;

}  // namespace

/// One consistent set of the parameters, and the demodulator.
struct EnvelopeDetectionAlgorithm::Settings {
  double samplingFrequency;
  double demodulationFrequency;
  int decimationFactor;
  bool logCompression;
  LogCompressionAlgorithm::Parameters compression;
  // Copied by pointer, so the demodulator's cache survives between frames.
  std::shared_ptr<IqDemodulation> demodulator;
};

EnvelopeDetectionAlgorithm::EnvelopeDetectionAlgorithm(SharedImageSet const* imageSet)
    : m_input(imageSet), m_demodulator(std::make_shared<IqDemodulation>()) {
  m_samplingFrequency.setAttribute("suffix", "MHz");
  m_samplingFrequency.setAttribute("decimals", "3");
  m_samplingFrequency.setAttribute("min", "0.01");
  m_samplingFrequency.setAttribute("max", "200");
  m_demodulationFrequency.setAttribute("suffix", "MHz");
  m_demodulationFrequency.setAttribute("decimals", "3");
  m_demodulationFrequency.setAttribute("min", "0.01");
  m_demodulationFrequency.setAttribute("max", "50");
  m_decimationFactor.setAttribute("min", "1");
  m_decimationFactor.setAttribute("max", "20");
  m_dynamicRange.setAttribute("suffix", "dB");
  m_dynamicRange.setAttribute("decimals", "1");
  m_dynamicRange.setAttribute("min", "5");
  // `processImage` still checks the decimation and sampling frequency itself before use.
  m_dynamicRange.setAttribute("max", "100");
}

EnvelopeDetectionAlgorithm::~EnvelopeDetectionAlgorithm() = default;

bool EnvelopeDetectionAlgorithm::createCompatible(DataList const& data, Algorithm** out) {
  // Any kind from 1 to 4 is accepted; unlike the channel-data filter, the content is not checked.
  return createImageAlgorithm<EnvelopeDetectionAlgorithm>(
      data, out, "Envelope Detection", {ImageStream::Kind2D, ImageStream::KindVolume},
      [](SharedImageSet const& set) { return set.kind() >= 1 && set.kind() <= 4; });
}

void EnvelopeDetectionAlgorithm::configure(Properties const* properties) {
  // Writing under the mutex keeps `settings()` from copying a half-applied configuration.
  std::lock_guard<std::mutex> lock(m_mutex);
  Algorithm::configure(properties);
}

EnvelopeDetectionAlgorithm::Settings EnvelopeDetectionAlgorithm::settings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A frame works on this copy throughout, so a `configure` during the frame does not mix old and
  // new values.
  return {m_samplingFrequency.value(),
          m_demodulationFrequency.value(),
          m_decimationFactor.value(),
          m_logCompression.value(),
          {m_dynamicRange.value(), m_referenceAmplitude.value(), m_normalizeEnvelope.value()},
          m_demodulator};
}

void EnvelopeDetectionAlgorithm::compute() {
  setStatus(Error);
  if (!m_input) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory, "No input image given");
    return;
  }
  // A fresh empty set, so the output takes only its frames and modality from the input.
  m_output = std::make_unique<SharedImageSet>();
  int const status =
      processFrames(*m_input, m_output, {progress(), "Envelope Detection", kEnvelopeDetectionAlgorithmCategory, "Error while filtering image ", {}});
  if (status == Success) m_output->setModality(m_input->modality());
  setStatus(status);
}

OwningDataList EnvelopeDetectionAlgorithm::takeOutput() {
  OwningDataList list;
  if (m_output) list.add(std::move(m_output));
  return list;
}

SequentialImageProcessor::Result EnvelopeDetectionAlgorithm::processImage(SharedImage const& image,
                                                                         DataComponentList const& components) const {
  Settings const s = settings();
  if (!s.demodulator) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory, "Filter not instantiated, cannot compute");
    return failure();
  }
  // The type recorded in the output components: UChar with normalization, Float without.
  PixelType const displayType = s.compression.normalizeEnvelope ? PixelType::UChar : PixelType::Float;
  // Takes the modality from the original frame, and the components from the original list.
  auto compressed = [&](SharedImage const& iq) -> Result {
    auto out = LogCompressionAlgorithm::logCompression(iq, s.compression);
    if (!out) {
      VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory, "Log compression did not produce an output");
      return failure();
    }
    out->setModality(image.modality());
    return {out, fixupComponents(components, displayType, 1)};
  };

  // Two channels are taken as IQ already, so the demodulation parameters are neither checked nor
  // used.
  if (image.descriptor().channels() == 2) return compressed(image);

  // `demodulate` would throw for this; checking here logs and fails the frame instead.
  if (s.decimationFactor < 1) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory, "Decimation factor must be at least 1, got " << s.decimationFactor);
    return failure();
  }
  // Negated as a whole so that NaN also fails.
  if (!(std::isfinite(s.samplingFrequency) && s.samplingFrequency > 0.0)) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory,
                 "Sampling frequency must be a positive number of MHz, got " << s.samplingFrequency);
    return failure();
  }
  // The mixer of a frequency that is no number gives no number either.
  if (!std::isfinite(s.demodulationFrequency)) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory,
                 "Demodulation frequency must be a finite number of MHz, got " << s.demodulationFrequency);
    return failure();
  }
  std::unique_ptr<SharedImage> const copy = image.clone(kCopyPixels);
  // Frames of equal height at unchanged settings reuse the cached filter and mixing signal. For
  // example, switching from 100 to 40 MHz rebuilds them on the next frame.
  auto iq = s.demodulator->demodulate(*copy, s.samplingFrequency, s.demodulationFrequency, s.decimationFactor,
                                      kCutoffFactor, kFilterTaps);
  if (!iq) {
    VALDORAN_LOG(Log::Error, kEnvelopeDetectionAlgorithmCategory, "Filter did not produce an output");
    return failure();
  }
  // Without compression, the IQ image is returned with the input components unchanged.
  if (s.logCompression) return compressed(*iq);
  iq->setModality(image.modality());
  return {iq, components};
}

}  // namespace Valdoran::US
