#pragma once

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <mutex>

namespace Valdoran::US {

/// Log-compresses amplitudes, envelopes or IQ data into decibel images or
/// 8-bit display images: 20 log10(amplitude / reference), limited to the
/// dynamic range below 0 dB, either as float decibels or scaled to 0 .. 255
/// (1 .. 255 on valid pixels of a masked image, 0 outside its mask).
///
/// Parameters: "dynamicRange" (dB, default 50), "referenceAmplitude" (the
/// amplitude of 0 dB, default 1) and "normalizeEnvelope" (true: 8-bit
/// output; false: float decibels; default true).
///
/// `processImage` may run on a stream executor's worker while the parameters
/// change: it copies the three values under the algorithm's mutex, which
/// `configure` holds while it writes them, so a frame always sees one
/// consistent set.
class LogCompressionAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  /// The settings of one compression.
  struct Parameters {
    double dynamicRange = 50.0;     ///< DR in decibels; values below -DR are raised to -DR
    double referenceAmplitude = 1.0;  ///< amplitude of 0 dB (used in single precision)
    bool normalizeEnvelope = true;  ///< true: 8-bit display values; false: float decibels
  };

  /// Checks nothing about the input.
  explicit LogCompressionAlgorithm(SharedImageSet const* imageSet);
  ~LogCompressionAlgorithm() override;

  /// One stream of kind 5 or 6 gives the host's stream executor set to run
  /// "Log Compression"; one image set of modality 4 and kind 1 to 4 whose
  /// first image has one or two channels gives the algorithm. `out` may be
  /// null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  void configure(Properties const* properties) override;

  /// Compresses every frame into a new output set (status 0); a failing
  /// frame ends the run without output (status 1), a cancelled progress
  /// task too (status 8). An exception passes on after the partial output
  /// has been discarded.
  void compute() override;
  OwningDataList takeOutput() override;

  /// Compresses one frame; the returned components describe one-channel
  /// images of the output's pixel type. On failure logs why and returns no
  /// image and an empty component list.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// The compressed image of `image` (one channel: the absolute value is the
  /// amplitude; two channels: the IQ magnitude), evaluated in one pass on the
  /// GPU where the expression engine allows it, else on the CPU. It has one
  /// channel, float or unsigned 8-bit pixels, the input's modality and, only
  /// when the input has a mask, an intensity mask of NaN (float) or 0
  /// (8-bit). Null, after an error log, for an image of neither one nor two
  /// channels, or a dynamic range that is not positive and finite. A
  /// reference amplitude that is not positive and finite yields defined
  /// values (NaN decibels, 8-bit values from the engine's store) without
  /// being refused.
  static std::shared_ptr<SharedImage> logCompression(SharedImage const& image, Parameters const& parameters);

 private:
  Parameters parameters() const;

  Parameter<double> m_dynamicRange{"dynamicRange", 50.0, this};
  Parameter<double> m_referenceAmplitude{"referenceAmplitude", 1.0, this};
  Parameter<bool> m_normalizeEnvelope{"normalizeEnvelope", true, this};
  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  mutable std::mutex m_mutex;
};

}  // namespace Valdoran::US
