#pragma once

#include "IqDemodulation.h"
#include "LogCompressionAlgorithm.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <mutex>

namespace Valdoran::US {

/// Turns ultrasound frames into envelope images for display. A two-channel
/// frame is taken as IQ data and log-compressed at once; any other frame is
/// taken as radio-frequency data along its second axis, demodulated to IQ
/// (`IqDemodulation`, 101 taps, cutoff at the demodulation frequency) and,
/// with "logCompression" set, log-compressed. The returned components of a
/// log-compressed frame describe one channel of its pixel type.
///
/// Parameters: "samplingFrequency" and "demodulationFrequency" (MHz;
/// defaults 100 and 3.5, never taken from the data), "decimationFactor"
/// (default 1), "logCompression" (default true) and the log compression's
/// "dynamicRange", "referenceAmplitude" and "normalizeEnvelope".
///
/// `processImage` copies the parameters under a mutex, which `configure`
/// holds while it writes them; the demodulator it then uses is shared and
/// not locked, so calls of `processImage` on one object must not overlap
/// (`compute` and stream executors call it frame by frame).
class EnvelopeDetectionAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  /// Checks nothing about the input.
  explicit EnvelopeDetectionAlgorithm(SharedImageSet const* imageSet);
  ~EnvelopeDetectionAlgorithm() override;

  /// One stream of kind 5 or 6 gives the host's stream executor set to run
  /// "Envelope Detection"; one image set of modality 4 and kind 1 to 4 gives
  /// the algorithm. `out` may be null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  void configure(Properties const* properties) override;

  /// Processes every frame into a new output set (status 0); a failing frame
  /// ends the run without output (status 1), a cancelled progress task too
  /// (status 8). An exception passes on after the partial output has been
  /// discarded.
  void compute() override;
  OwningDataList takeOutput() override;

  /// Processes one frame; on failure logs why and returns no image and an
  /// empty component list. Radio-frequency frames are refused for a
  /// decimation below 1 or a sampling frequency that is not positive and
  /// finite.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

 private:
  struct Settings;
  Settings settings() const;

  Parameter<double> m_samplingFrequency{"samplingFrequency", 100.0, this};
  Parameter<double> m_demodulationFrequency{"demodulationFrequency", 3.5, this};
  Parameter<int> m_decimationFactor{"decimationFactor", 1, this};
  Parameter<bool> m_logCompression{"logCompression", true, this};
  Parameter<double> m_dynamicRange{"dynamicRange", 50.0, this};
  Parameter<double> m_referenceAmplitude{"referenceAmplitude", 1.0, this};
  Parameter<bool> m_normalizeEnvelope{"normalizeEnvelope", true, this};
  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  mutable std::mutex m_mutex;
  std::shared_ptr<IqDemodulation> m_demodulator;
};

}  // namespace Valdoran::US
