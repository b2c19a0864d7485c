#pragma once

#include "SignalProcessing.h"

#include "host/algorithm/Algorithm.h"
#include "host/algorithm/SequentialImageProcessor.h"
#include "host/core/SignalReceiver.h"
#include "host/core/Parameter.h"
#include "host/image/SharedImageSet.h"

#include <memory>
#include <mutex>

namespace Valdoran::US {

/// Band-limits ultrasound channel data along fast time: a Hamming-windowed
/// FIR filter (low-, high- or band-pass) designed for the sampling frequency
/// of the frames' acquisition runs on every frame through the GPU
/// convolution. The designed filter is kept until the sampling frequency or
/// a filter parameter changes.
///
/// Parameters: "filterType" (0 Lowpass, 1 Highpass, 2 Bandpass; default 2),
/// "cutoffFrequencyLower" and "cutoffFrequencyUpper" (MHz; set at
/// construction to 0.25 and 1.75 times the transmit pulse frequency) and
/// "filterLength" (taps, odd; default 51).
///
/// `processImage` may run on a stream executor's worker while parameters
/// change on another thread: the filter design and the pointer to the current
/// filter are guarded by one mutex, and each frame is filtered with its own
/// shared copy of the filter, outside the mutex.
class ChannelDataFilterAlgorithm : public Algorithm, public SequentialImageProcessor, public SignalReceiver {
 public:
  /// Throws std::invalid_argument "imageSet does not represent channel data"
  /// when the set (null counts as such) holds no channel data.
  explicit ChannelDataFilterAlgorithm(SharedImageSet const* imageSet);
  ~ChannelDataFilterAlgorithm() override;

  /// One stream of kind 6 gives the host's stream executor set to run "Filter
  /// Channel Data"; one channel-data image set of kind 2 or 4 (modality 4)
  /// gives the algorithm. `out` may be null to ask only.
  static bool createCompatible(DataList const& data, Algorithm** out);

  /// Filters every frame of the input set into a new output set (status 0);
  /// a frame that fails ends the run without output (status 1).
  void compute() override;
  OwningDataList takeOutput() override;

  /// Filters one frame along its fast-time axis; on failure logs why and
  /// returns no image and an empty component list.
  Result processImage(SharedImage const& image, DataComponentList const& components) const override;

  /// Receive sampling frequency (Hz) of the first pulse-echo event of the
  /// list's frame acquisition. Throws std::invalid_argument without an
  /// acquisition and std::out_of_range without events.
  static float getDataSamplingFrequency(DataComponentList const& components);
  /// Transmit pulse frequency (Hz) of the first pulse-echo event of the set's
  /// frame acquisition (focused frame's, else the set's own). Throws as above.
  static float getDataPulseFrequency(SharedImageSet const& set);

 private:
  struct Impl;

  /// Designs the taps for `samplingFrequency` from the current parameters and
  /// replaces the GPU filter; called with the mutex held by `lock`. A design
  /// error leaves the previous filter in place.
  void updateFilter(float samplingFrequency, std::unique_lock<std::mutex>& lock) const;
  /// Redesigns at once for the last sampling frequency, once a frame was filtered.
  void onParametersChanged();

  Parameter<Signal::FilterType> m_filterType{"filterType", Signal::FilterType::Bandpass, this};
  Parameter<double> m_cutoffFrequencyLower{"cutoffFrequencyLower", 1.0, this};
  Parameter<double> m_cutoffFrequencyUpper{"cutoffFrequencyUpper", 4.0, this};
  Parameter<int> m_filterLength{"filterLength", 51, this};
  SharedImageSet const* m_input;
  std::unique_ptr<SharedImageSet> m_output;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace Valdoran::US
