#include "DemoChain.h"

#include "DemoPipeline.h"

#include "acquisition/AcquisitionSequence.h"
#include "acquisition/FrameAcquisition.h"
#include "beamforming/BeamformerType.h"
#include "host/core/Properties.h"
#include "processing/SignalProcessing.h"
#include "python/PythonInterpreter.h"
#include "python/PythonPlugin.h"
#include "streams/SimulatedChannelDataStream.h"
#include "streams/SimusEchoSimulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <vector>

namespace Valdoran {
namespace {

constexpr double kSpeedOfSound = 1.54e6;     // mm/s
constexpr double kPulseFrequency = 5e6;      // Hz
/// Eight samples per period: the simulated echoes start on whole samples,
/// and at four per period their timing errors of up to a quarter period leave
/// a speckle of clutter about 28 dB below the spots (34 dB at eight).
constexpr double kSamplingFrequency = 4e7;   // Hz
constexpr double kDepth = 40.0;              // mm
constexpr int kAngles = 7;
constexpr double kAngleRange = 0.5;          // rad, -14.3 to 14.3 degrees
constexpr int kLines = 192;
constexpr int kSamples = 768;
/// The transmit pulse and its ring-down stay above this depth (mm); the
/// display gain is measured below it.
constexpr double kNearField = 5.0;

/// Seven plane waves from a linear array of 192 elements at 0.2 mm (38.4 mm
/// wide: the grid's seven middle columns lie under it; the pitch of 0.65
/// wavelengths keeps grating lobes out), 5 MHz pulses of 2 cycles sampled at
/// 40 MHz, down to 40 mm.
US::AcquisitionSequence planeWaveSequence() {
  US::FrameParameters r;
  r.eventType = 1;
  r.endDepth = kDepth;
  r.pulseFrequency = kPulseFrequency;
  r.pulseLength = 2.0;
  r.speedOfSound = kSpeedOfSound;
  r.maxTransmitAperture = 192;
  r.maxReceiveAperture = 192;
  r.receiveSamplingFrequency = kSamplingFrequency;
  r.planeWave.planeAngleRange = kAngleRange;
  r.planeWave.numberApertures = 1;
  r.planeWave.numberEventsPerAperture = kAngles;
  return US::AcquisitionSequence({US::FrameAcquisition(US::Transducer::createLinear(192, 0.2), r)});
}

/// The stream: the sequence on the 5 mm grid (from 10 mm deep), simple or
/// SIMUS echoes (kept in the simulation cache), the stream's own noise and
/// amplitudes, at the target rate.
Properties streamSettings(US::AcquisitionSequence const& sequence, bool simus) {
  Properties settings;
  settings.setParam("useSIMUS", simus);
  settings.setParam("cacheSIMUSechos", true);
  settings.setParam("targetFrameRate", DemoChain::TargetFrameRate);
  settings.setParam("phantomType", 1);
  settings.setParam("phantomOrigin", Eigen::Vector3d(0.0, 10.0, 0.0));
  sequence.configuration(settings.addSubProperties("sequence"));
  return settings;
}

/// A scanner's receive filter, a band-pass from half to one and a half times
/// the pulse frequency. The two-cycle pulses start and end abruptly, and the
/// echoes from all transmitting elements add up to a pulse with a long low
/// tail: their energy around 1 MHz is as wide laterally as the grid's
/// spacing, and the envelope detection keeps everything below twice the
/// pulse frequency, so without the filter each row of scatterers is joined
/// by a band 13 dB below its spots.
Properties filterSettings() {
  Properties settings;
  settings.setParam("filterType", static_cast<int>(US::Signal::FilterType::Bandpass));
  settings.setParam("cutoffFrequencyLower", 0.5 * kPulseFrequency / 1e6);
  settings.setParam("cutoffFrequencyUpper", 1.5 * kPulseFrequency / 1e6);
  settings.setParam("filterLength", 51);
  return settings;
}

/// A sonographer's plane-wave settings: receive f-number 1.5 with a Hamming
/// window, so that the aperture grows with depth and its side lobes stay low,
/// and the angles compounded coherently into one image. The beamformed
/// samples keep the frames' 16-bit type: summed over a hundred channels and
/// seven angles the brightest echoes would exceed it more than twice (SIMUS's
/// eight times) and be clipped, so the sum is scaled down by 16.
Properties beamformingSettings() {
  Properties settings;
  settings.setParam("outputSize", Eigen::Vector2i(kLines, kSamples));
  settings.setParam("fNumber", 1.5);
  settings.setParam("beamformerType", static_cast<int>(US::BeamformerType::HammingDas));
  settings.setParam("coherentCompounding", true);
  settings.setParam("outputValueScaling", 1.0 / 16.0);
  return settings;
}

/// Envelope of the beamformed lines: their axial samples are a sampling in
/// time of the echoes, one sample per round trip over the axial spacing.
Properties envelopeSettings() {
  double const spacing = kDepth / kSamples;                                // mm
  double const samplingFrequency = kSpeedOfSound / (2.0 * spacing) / 1e6;  // MHz
  Properties settings;
  settings.setParam("samplingFrequency", samplingFrequency);
  settings.setParam("demodulationFrequency", kPulseFrequency / 1e6);
  settings.setParam("decimationFactor", 2);
  settings.setParam("logCompression", false);
  return settings;
}

Properties compressionSettings(double referenceAmplitude) {
  Properties settings;
  settings.setParam("dynamicRange", DemoChain::DynamicRange);
  settings.setParam("referenceAmplitude", referenceAmplitude);
  settings.setParam("normalizeEnvelope", true);
  return settings;
}

bool any(std::vector<US::SimusOutcome> const& outcomes, US::SimusOutcome outcome) {
  return std::find(outcomes.begin(), outcomes.end(), outcome) != outcomes.end();
}

/// Where the echoes came from, as the end of the line that reports them.
char const* echoSource(std::vector<US::SimusOutcome> const& outcomes) {
  if (any(outcomes, US::SimusOutcome::NotStored))
    return "simulated; the simulation cache was not used (the messages above say why), so the next run simulates "
           "them again";
  if (any(outcomes, US::SimusOutcome::Stored)) return "simulated and stored in the simulation cache for the next runs";
  return "read from the simulation cache";
}

}  // namespace

bool DemoChain::build(DemoPipeline& pipeline, std::ostream& out, std::ostream& err) {
  US::AcquisitionSequence const sequence = planeWaveSequence();
  if (sequence.frameAcquisitions().front().events().empty()) {
    err << m_command << ": the plane-wave acquisition could not be generated\n";
    return false;
  }
  if (!createSource(pipeline, sequence, out, err)) return false;

  // The display gain, set once from a first frame as a scanner's would be.
  std::shared_ptr<SharedImageSet> sample = pipeline.sampleSource(FrameTimeout);
  if (!sample) {
    err << m_command << ": the simulated stream emitted no frame\n";
    return false;
  }
  ImageDescriptor const frame = sample->get(0)->descriptor();
  double const steering = kAngleRange / 2.0 * 180.0 / M_PI;
  out << "Channel data: " << frame.width() << " channels x " << frame.height() << " samples x " << frame.slices()
      << " plane waves from " << std::fixed << std::setprecision(1) << -steering << " to " << steering
      << std::defaultfloat << std::setprecision(6) << " degrees, the 5 mm grid of 66 point scatterers" << (m_simus ? " (SIMUS echoes)" : "")
      << ", at " << TargetFrameRate
      << " frames per second\n";
  std::unique_ptr<SharedImageSet> filtered =
      DemoPipeline::runAlgorithm("Filter Channel Data", *sample, filterSettings(), err);
  if (!filtered) return false;
  std::unique_ptr<SharedImageSet> beamformed =
      DemoPipeline::runAlgorithm("Beamforming", *filtered, beamformingSettings(), err);
  if (!beamformed) return false;
  std::unique_ptr<SharedImageSet> envelope =
      DemoPipeline::runAlgorithm("Envelope Detection", *beamformed, envelopeSettings(), err);
  if (!envelope) return false;
  int const belowNearField = static_cast<int>(kNearField / kDepth * envelope->get(0)->descriptor().height());
  double const reference = largestMagnitude(*envelope->get(0), belowNearField);
  if (!(reference > 0.0)) {
    err << m_command << ": the first frame holds no echo\n";
    return false;
  }
  out << "Receive band-pass " << 0.5 * kPulseFrequency / 1e6 << " to " << 1.5 * kPulseFrequency / 1e6
      << " MHz; beamforming: " << kLines << " lines x " << kSamples << " samples, f-number 1.5, Hamming apodisation, "
      << kAngles << " angles compounded; B-mode " << DynamicRange << " dB below the brightest echo\n";

  DemoPipeline::Settings settings;
  settings.filter = filterSettings();
  settings.beamforming = beamformingSettings();
  settings.envelope = envelopeSettings();
  settings.compression = compressionSettings(reference);
  return pipeline.attachStages(settings, err);
}

bool DemoChain::createSource(DemoPipeline& pipeline, US::AcquisitionSequence const& sequence, std::ostream& out,
                             std::ostream& err) {
  if (!m_simus) return pipeline.createSource(streamSettings(sequence, false), err);
  auto const events = sequence.frameAcquisitions().front().events().size();
  out << "SIMUS: simulating the echoes of " << events
      << " plane waves through Python (pymust), or reading them from the simulation cache..." << std::endl;
  auto const started = std::chrono::steady_clock::now();
  bool created = false;
  {
    // A Ctrl-C stops the simulation's Python code as a KeyboardInterrupt,
    // and its call ends as the interruption whatever the code made of that
    // (an import may turn it into an ImportError), so that the stream
    // reports it. Once the echoes are there no Python code runs any more.
    PythonInterpreter::InterruptibleCalls const interruptible(PythonPlugin::runningInterpreter());
    created = pipeline.createSource(streamSettings(sequence, true), err);
  }
  if (!created) return false;
  double const seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto const* stream = dynamic_cast<US::SimulatedChannelDataStream const*>(pipeline.source());
  std::vector<US::SimusOutcome> const outcomes = stream ? stream->simusOutcomes() : std::vector<US::SimusOutcome>{};
  if (any(outcomes, US::SimusOutcome::Interrupted)) {
    m_interrupted = true;
    err << m_command << ": interrupted while SIMUS ran (Ctrl-C); nothing was imaged\n";
    return false;
  }
  if (!stream || !stream->useSIMUS()) {
    err << m_command << ": the SIMUS simulation did not run (the messages above say why; pymust must be installed "
           "in the Python environment, e.g. VIRTUAL_ENV)\n";
    return false;
  }
  auto const precision = out.precision();
  out << "SIMUS: echoes ready in " << std::fixed << std::setprecision(1) << seconds << std::defaultfloat
      << std::setprecision(static_cast<int>(precision)) << " s, " << echoSource(outcomes) << std::endl;
  return true;
}

double DemoChain::largestMagnitude(SharedImage const& image, int firstRow) {
  MemImage const* memory = image.mem();
  if (!memory) return 0.0;
  ImageDescriptor const& d = memory->descriptor();
  double largest = 0.0;
  for (int z = 0; z < d.slices(); ++z)
    for (int y = std::max(0, firstRow); y < d.height(); ++y)
      for (int x = 0; x < d.width(); ++x) {
        double sum = 0.0;
        for (int c = 0; c < d.channels(); ++c) sum += std::pow(memory->valueAsDouble(x, y, z, c), 2.0);
        if (std::isfinite(sum)) largest = std::max(largest, std::sqrt(sum));
      }
  return largest;
}

QImage DemoChain::grayImage(SharedImage const& image) {
  MemImage const* memory = image.mem();
  if (!memory) return {};
  ImageDescriptor const& d = memory->descriptor();
  // Display images are shown as they are; others scaled to their largest magnitude.
  double largest = d.pixelType() == PixelType::UChar ? 255.0 : 0.0;
  for (int y = 0; y < d.height(); ++y)
    for (int x = 0; x < d.width(); ++x)
      if (double const v = std::abs(memory->valueAsDouble(x, y, 0)); std::isfinite(v) && d.pixelType() != PixelType::UChar)
        largest = std::max(largest, v);

  QImage gray(d.width(), d.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < d.height(); ++y) {
    uchar* row = gray.scanLine(y);
    for (int x = 0; x < d.width(); ++x) {
      double const v = std::abs(memory->valueAsDouble(x, y, 0));
      // Invalid samples (outside the imaged region or the frame) are black.
      row[x] = std::isfinite(v) && largest > 0.0 ? static_cast<uchar>(std::lround(255.0 * v / largest)) : 0;
    }
  }
  return gray;
}

}  // namespace Valdoran
