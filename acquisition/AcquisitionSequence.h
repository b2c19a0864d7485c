#pragma once

#include "FrameAcquisition.h"
#include "PulseEchoEvent.h"
#include "Transducer.h"

#include "host/core/Configurable.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace Valdoran::US {

/// Several frame acquisitions run together on one transducer: the frames,
/// the execution order of their events (events may repeat and interleave
/// between frames) and an optional delay after each entry of that order.
///
/// A sequence is either empty or consistent (`checkConsistency`). Every
/// constructor that takes content and both copies check and throw
/// `std::invalid_argument` with a text beginning "AcquisitionSequence: ";
/// `configure` logs a stored sequence it refuses and keeps the one it held.
/// Changes made through the non-const accessors are not checked.
///
/// Stored form: one sub-block "frameAcquisitions" per frame, one sub-block
/// "eventOrder" ("acquisitionIndex", "eventIndex") per entry, and
/// "interEventDelays", a list of doubles with NaN for an unset delay.
class AcquisitionSequence : public Configurable {
 public:
  /// One entry of the execution order: event `eventIndex` of frame
  /// acquisition `acquisitionIndex`.
  struct EventIndex {
    int acquisitionIndex = 0;
    int eventIndex = 0;
    bool operator==(EventIndex const& other) const {
      return acquisitionIndex == other.acquisitionIndex && eventIndex == other.eventIndex;
    }
    bool operator!=(EventIndex const& other) const { return !(*this == other); }
  };

  /// How the ensemble constructor repeats the events e0 e1 e2 of a frame n times.
  enum EnsembleMode : std::int32_t {
    RepeatEachEvent = 0,   ///< e0 e0 e1 e1 e2 e2 (n = 2)
    RepeatWholeFrame = 1,  ///< e0 e1 e2 e0 e1 e2 (n = 2)
  };

  /// The empty sequence; nothing is checked.
  AcquisitionSequence();
  /// Every event of frame 0 in order, then of frame 1, and so on; no delays.
  explicit AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions);
  /// Frame a repeated `ensembleSizes[a]` times by `ensembleModes[a]`, each of
  /// its entries with the delay `interEventDelays[a]`.
  AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions, std::vector<int> ensembleSizes,
                      std::vector<EnsembleMode> ensembleModes, std::vector<std::optional<double>> interEventDelays);
  /// The three lists as they are.
  AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions, std::vector<EventIndex> eventOrder,
                      std::vector<std::optional<double>> interEventDelays);
  /// Event i goes to frame `eventToFrameMapping[i]` (frames made in ascending
  /// index order, each from the transducer and its events) and is entry i of
  /// the order, with delay i.
  AcquisitionSequence(Transducer const& transducer, std::vector<PulseEchoEvent> events,
                      std::vector<int> eventToFrameMapping, std::vector<std::optional<double>> interEventDelays);

  /// Copies the lists and checks them; copying an empty sequence throws.
  AcquisitionSequence(AcquisitionSequence const& other);
  /// Takes copies of the lists, then checks; a failed check throws with the
  /// copies taken.
  AcquisitionSequence& operator=(AcquisitionSequence const& other);
  /// Takes the lists over, leaving the source empty; nothing is checked.
  AcquisitionSequence(AcquisitionSequence&& other) noexcept;
  AcquisitionSequence& operator=(AcquisitionSequence&& other) noexcept;
  ~AcquisitionSequence() override;

  std::vector<FrameAcquisition>& frameAcquisitions() { return m_frameAcquisitions; }
  std::vector<FrameAcquisition> const& frameAcquisitions() const { return m_frameAcquisitions; }
  std::vector<EventIndex> const& eventOrder() const { return m_eventOrder; }
  std::vector<std::optional<double>>& interEventDelays() { return m_interEventDelays; }
  std::vector<std::optional<double>> const& interEventDelays() const { return m_interEventDelays; }

  int numFrameAcquisitions() const { return static_cast<int>(m_frameAcquisitions.size()); }
  /// Entries of the execution order, repeats included.
  int numEvents() const { return static_cast<int>(m_eventOrder.size()); }
  /// The transducer of frame acquisition 0 (the one of every frame when
  /// consistent); throws `std::out_of_range` for an empty sequence.
  Transducer const& transducer() const;

  /// Same frames, order and delays (a set NaN equals nothing).
  bool operator==(AcquisitionSequence const& other) const;
  bool operator!=(AcquisitionSequence const& other) const { return !(*this == other); }

  /// A copy of the event each entry names, in execution order.
  std::vector<PulseEchoEvent> eventsInExecutionOrder() const;
  /// The events of frame acquisition i in the order the entries name them,
  /// repeats included; `std::out_of_range` for an index outside the frames.
  std::vector<PulseEchoEvent> frameAcquisitionEventsInExecutionOrder(int i) const;
  /// Frame acquisition i with its events (and regions) in execution order;
  /// `std::out_of_range` for an index outside the frames. A consistent
  /// sequence has a region for every entry; one whose regions were changed
  /// through the accessors may throw `std::invalid_argument` "Index out of
  /// range".
  FrameAcquisition effectiveFrameAcquisition(int i) const;

  /// Throws `std::invalid_argument` on the first rule the sequence breaks;
  /// the last rule is that a frame acquisition with a region list holds one
  /// region per event ("AcquisitionSequence: FrameAcquisition 1: " and
  /// `FrameAcquisition::regionCountProblem`).
  void checkConsistency() const;

  /// Replaces the sequence by the stored one when both "frameAcquisitions"
  /// and "eventOrder" sub-blocks exist. The stored sequence is read aside and
  /// checked whole; a refusal logs one warning and keeps the sequence held,
  /// and nothing is thrown: a frame acquisition whose stored form is refused
  /// (named by its index, with the reason of
  /// `FrameAcquisition::readStoredForm`, such as a malformed region list or
  /// one that does not hold one region per event; the warning ends "; the
  /// sequence is left as it was"), or an inconsistent result
  /// ("AcquisitionSequence configuration is inconsistent: " and the check's
  /// text, followed by an information that the sequence is left as it was).
  /// A stored sequence of more frame acquisitions than `AcquisitionLimits`
  /// allow, or whose frame parameters would generate more events x elements
  /// in all, is refused like a refused frame before any frame is read.
  void configure(Properties const* properties) override;
  void configuration(Properties* properties) const override;

 private:
  void clear();

  std::vector<FrameAcquisition> m_frameAcquisitions;
  std::vector<EventIndex> m_eventOrder;
  std::vector<std::optional<double>> m_interEventDelays;
};

}  // namespace Valdoran::US
