#pragma once

#include "BeamformingRois.h"
#include "FrameParameters.h"
#include "PulseEchoEvent.h"
#include "Transducer.h"

#include "host/core/DataComponentBase.h"
#include "host/us/FrameGeometryMetadata.h"
#include "host/us/UltrasoundMetadata.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::US {

/// How one frame of channel data is acquired: the transducer, the pulse-echo
/// events in slow-time order, one beamforming region of interest per event,
/// the geometry of the beamformed image and the ultrasound metadata. Either
/// given event by event, or generated from a `FrameParameters` record, which
/// is then kept beside the generated content.
///
/// Its presence in a component list marks an image as channel data.
///
/// Stored form: sub-block "transducer"; then either the record's keys
/// (when regenerating from the record reproduces the acquisition) or one
/// sub-block "events" per event; sub-blocks "beamformingRois" (when there is a
/// region list), "frameGeometry" and "metadata".
class FrameAcquisition : public DataComponent<FrameAcquisition> {
 public:
  /// Default transducer, no record, no events, no region list, no geometry,
  /// default ultrasound metadata.
  FrameAcquisition();
  /// The given content; nothing is derived or checked.
  FrameAcquisition(Transducer transducer, std::vector<PulseEchoEvent> events);
  /// Keeps the record and generates events, regions, geometry and metadata
  /// from it (`calculateFromFrameParameters`).
  FrameAcquisition(Transducer transducer, FrameParameters parameters);
  FrameAcquisition(FrameAcquisition const& other);
  FrameAcquisition& operator=(FrameAcquisition const& other);
  ~FrameAcquisition() override;

  Transducer& transducer() { return m_transducer; }
  Transducer const& transducer() const { return m_transducer; }
  std::vector<PulseEchoEvent>& events() { return m_events; }
  std::vector<PulseEchoEvent> const& events() const { return m_events; }
  /// The region list, null when there is none.
  BeamformingRois* rois() { return m_rois.get(); }
  BeamformingRois const* rois() const { return m_rois.get(); }
  /// Never null; the geometry inside may be absent.
  FrameGeometryMetadata const* frameGeometry() const { return m_frameGeometry.get(); }
  /// Never null.
  UltrasoundMetadata const* ultrasoundMetadata() const { return m_ultrasoundMetadata.get(); }

  /// Why the region list does not serve the events, one region per event,
  /// or nothing (also when there is no list).
  std::optional<std::string> regionCountProblem() const;

  /// Sets the record's receive sampling frequency (when there is a record)
  /// and every event's; nothing is regenerated.
  void setReceiveSamplingFrequency(double frequency);

  /// Transducers, events, region lists, frame geometries (within 0.001) and
  /// ultrasound metadata equal; the records are not compared.
  bool operator==(FrameAcquisition const& other) const;
  bool operator!=(FrameAcquisition const& other) const { return !(*this == other); }

  std::string id() const override { return "FrameAcquisition"; }

  /// Reads the stored form all or nothing: the transducer, then the record
  /// (regenerating from it) or else the "events" sub-blocks, then regions,
  /// geometry and metadata. A refused form keeps the whole state and is
  /// logged as an error in the refusing component's own words and category
  /// (the transducer's "Number of elements 1 is too low, ..." under
  /// "Transducer"; "Incomplete properties during configure" under
  /// "FrameAcquisition", after "Invalid frame parameters: " and why when the
  /// stored record was refused; a region list of another length than the
  /// events, as `BeamformingRois::countProblem` words it), followed by an
  /// information that the frame acquisition is left unchanged. Nothing is
  /// thrown.
  void configure(Properties const* properties) override;
  /// `configure` without logging a refusal: the reason the stored form is
  /// refused, or nothing when it was taken. Refused are a "transducer",
  /// "beamformingRois" or "frameGeometry" block that cannot be read
  /// ("The \"transducer\" block was refused: " and the block's reason; a
  /// "beamformingRois" block also when it does not hold one region per event
  /// read or generated, an empty block included), an "events" block without
  /// its "transmit" or "receive" half, a form without a "beamformingRois"
  /// block whose events do not fit the region list held ("No
  /// \"beamformingRois\" block replaces the regions held: " and the count),
  /// and a form without a usable record and without events ("Incomplete
  /// properties during configure", followed by ": Invalid frame parameters: "
  /// and why when a record outside the model's bounds was stored). A record
  /// outside the bounds beside events is logged with "Invalid frame
  /// parameters: " and the events are read.
  std::optional<std::string> readStoredForm(Properties const& properties);
  void configuration(Properties* properties) const override;

  // Generation from the record. Each throws `std::bad_optional_access`
  // without a record. A record outside the model's bounds
  // (`AcquisitionLimits`: values that are not finite or out of range, counts
  // below 1 or too large, an ultrafast aperture larger than the array, a
  // frame whose end-time search would be too long) or a transducer outside
  // them logs "Invalid frame parameters: " with the reason and generates
  // nothing; the check comes before any work.

  /// Generates by the record's event type; an unknown type logs an error and
  /// changes nothing.
  void calculateFromFrameParameters();
  void calculateFocused();
  void calculatePlaneWave();
  void calculateDivergingWave();
  /// Frame geometry, regions of interest and metadata of the events.
  void calculateFocusedMetadata();
  void calculatePlaneWaveMetadata();
  void calculateDivergingWaveMetadata();
  /// Copies the record's pulse, speed and sampling values into `event` and
  /// gives it a first estimate of its receive end time.
  void fillEventHighlevelParameters(PulseEchoEvent& event, FrameParameters const& parameters) const;
  /// The common receive end time of focused events: the latest of the
  /// events' estimates and the echo times from the bottom of each line.
  void fillEndTimeFocused();
  /// The common receive end time of ultrafast events: the latest echo time
  /// from the deepest point of each line inside each event's region
  /// (parallel over the events).
  void fillEndTimeUltrafast();

  /// Events times transducer elements that `configure` would generate from
  /// the stored form `properties`: 0 when its transducer or record would be
  /// refused, or when it holds no record (its events are read as stored).
  /// Reads the form without generating anything and without logging.
  static long long generatedEventElements(Properties const& properties);
  /// Events times transducer elements that reading this acquisition's stored
  /// form may generate: those of its events when they come from a record
  /// (which the stored form may keep in place of the events), else 0.
  long long generatedEventElements() const;

  /// Why the record cannot be generated with the transducer, or nothing;
  /// the reason names the offending value. Unknown event types pass (the
  /// dispatch reports them).
  static std::optional<std::string> frameParametersProblem(FrameParameters const& parameters,
                                                           Transducer const& transducer);

 private:
  struct Refusal;
  /// Takes the stored form whole, or tells why it is refused.
  std::optional<Refusal> takeStoredForm(Properties const& properties);
  bool canGenerate(FrameParameters const& parameters) const;
  void calculateUltrafast(EventType type);
  void calculateUltrafastMetadata(double angleRange);
  void setGeneratedMetadata(FrameParameters const& parameters, double focalDepth, int numScanlines);
  bool readParameterForm(Properties const& properties, FrameParameters& parameters) const;
  void writeParameterForm(Properties& properties, FrameParameters const& parameters) const;

  Transducer m_transducer;
  std::optional<FrameParameters> m_frameParameters;
  std::vector<PulseEchoEvent> m_events;
  std::unique_ptr<BeamformingRois> m_rois;
  std::unique_ptr<FrameGeometryMetadata> m_frameGeometry;
  std::unique_ptr<UltrasoundMetadata> m_ultrasoundMetadata;
};

}  // namespace Valdoran::US
