#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <optional>

namespace Valdoran::US {

/// Turns every frame of a one-channel radio-frequency image set, usually
/// channel data, into a two-channel IQ frame (in-phase, quadrature) with the
/// GPU demodulation: mixing with 2 e^(-j 2 pi f0 t), a 101-tap low-pass cut
/// off at f0 and decimation along fast time.
///
/// Parameters: "samplingFrequency" and "demodulationFrequency" (MHz,
/// optional: unset, they are taken from the first pulse-echo event of the
/// frame's acquisition) and "decimationFactor" (default 1). Channel data are
/// handed on with an acquisition whose receive sampling frequencies are
/// divided by the decimation and whose events record the demodulation
/// frequency where it differs from their pulse frequency, so that
/// beamforming rotates the IQ samples back at the frequency they were mixed
/// down with.
///
/// `processImage` may run on a stream executor's worker while parameters
/// change elsewhere; it reads the parameters and its derived acquisitions
/// under one mutex. Calls of `processImage` on one object must not overlap
/// (the demodulator's cache is shared); executors and `compute` call it
/// frame by frame.
class IqDemodulationAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  /// Checks nothing about the input.
  explicit IqDemodulationAlgorithm(SharedImageSet const* imageSet);
  ~IqDemodulationAlgorithm() override;

  /// One stream of kind 6 gives the host's stream executor set to run "IQ
  /// Demodulation"; one image set of modality 4 and kind 1 to 4 whose first
  /// image has one channel gives the algorithm. `out` may be null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Demodulates every frame into a new output set (status 0); a failing
  /// frame ends the run without output (status 1), a cancelled progress task
  /// too (status 8).
  void compute() override;
  OwningDataList takeOutput() override;

  /// Demodulates one frame; on failure logs why and returns no image and an
  /// empty component list. Refused besides: a sampling frequency that is not
  /// a positive finite number, a demodulation frequency that is not a finite
  /// number of 0 or more (the value named, in Hz).
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

 private:
  struct Impl;

  Parameter<std::optional<double>> m_samplingFrequency{"samplingFrequency", std::nullopt, this};
  Parameter<std::optional<double>> m_demodulationFrequency{"demodulationFrequency", std::nullopt, this};
  Parameter<int> m_decimationFactor{"decimationFactor", 1, this};
  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Valdoran::US
