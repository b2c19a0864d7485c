/*
 * Holds the frame acquisitions run on one transducer, the order in which their events execute, and
 * a delay for each entry of that order. Each content constructor builds the order from its
 * arguments in its own way and then calls checkConsistency, the one place the rules are enforced.
 * Copies check again, while moves hand the three lists over and empty the source. configure reads
 * a stored form into a separate sequence, bounds it before generating any frame, checks it whole
 * and only then move-assigns it over this one; configuration writes the three lists back in the
 * form configure reads.
 */
#include "AcquisitionSequence.h"

#include "AcquisitionLimits.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace Valdoran::US {
namespace {

// Log category for every warning and information that configure writes.
char const* const AcquisitionSequenceCategory = "AcquisitionSequence";

// Every rule failure in this file passes through here, so each message begins with
// "AcquisitionSequence: ", the prefix the header promises.
[[noreturn]] void fail(char const* what) { throw std::invalid_argument(std::string("AcquisitionSequence: ") + what); }

}  // namespace

// Leaves all three lists empty and runs no check, so configure can fill a fresh sequence before
// checking it.
AcquisitionSequence::AcquisitionSequence() = default;

AcquisitionSequence::AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions)
    : m_frameAcquisitions(std::move(frameAcquisitions)) {
  // Frame-major order: frames of 2 and 3 events give (0,0) (0,1) (1,0) (1,1) (1,2), five entries,
  // each with an unset delay.
  for (int a = 0; a < numFrameAcquisitions(); ++a) {
    int const events = static_cast<int>(m_frameAcquisitions[a].events().size());
    for (int e = 0; e < events; ++e) m_eventOrder.push_back({a, e});
  }
  m_interEventDelays.assign(m_eventOrder.size(), std::nullopt);
  // An empty frame list reaches this check with an empty order and is refused here.
  checkConsistency();
}

AcquisitionSequence::AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions, std::vector<int> ensembleSizes,
                                         std::vector<EnsembleMode> ensembleModes,
                                         std::vector<std::optional<double>> interEventDelays)
    : m_frameAcquisitions(std::move(frameAcquisitions)) {
  if (m_frameAcquisitions.empty()) fail("The list of FrameAcquisitions must not be empty.");
  std::size_t const frames = m_frameAcquisitions.size();
  if (ensembleSizes.size() != frames || ensembleModes.size() != frames || interEventDelays.size() != frames)
    fail("The sizes of ensembleSizes, ensembleModes and interEventDelays must match the number of FrameAcquisitions.");
  for (int a = 0; a < numFrameAcquisitions(); ++a) {
    int const n = ensembleSizes[a];
    int const events = static_cast<int>(m_frameAcquisitions[a].events().size());
    // An ensemble of 0 would add no entries for the frame, leaving its events out of the order, so
    // it is refused with a direct message.
    if (n < 1) fail("Ensemble sizes must be at least 1.");
    std::size_t const first = m_eventOrder.size();
    // Values cast from other integers fall to the default branch.
    switch (ensembleModes[a]) {
      case RepeatEachEvent:
        for (int e = 0; e < events; ++e)
          for (int r = 0; r < n; ++r) m_eventOrder.push_back({a, e});
        break;
      case RepeatWholeFrame:
        for (int r = 0; r < n; ++r)
          for (int e = 0; e < events; ++e) m_eventOrder.push_back({a, e});
        break;
      default:
        fail("Unknown EnsembleMode.");
    }
    // Every entry just added for frame a gets that frame's delay; the count is taken from how much
    // the order grew, e.g. 3 events with n = 2 add six copies.
    m_interEventDelays.insert(m_interEventDelays.end(), m_eventOrder.size() - first, interEventDelays[a]);
  }
  checkConsistency();
}

// The lists are taken as given, and all validation, including a delay list of another length than
// the order, is left to the check.
AcquisitionSequence::AcquisitionSequence(std::vector<FrameAcquisition> frameAcquisitions,
                                         std::vector<EventIndex> eventOrder,
                                         std::vector<std::optional<double>> interEventDelays)
    : m_frameAcquisitions(std::move(frameAcquisitions)),
      m_eventOrder(std::move(eventOrder)),
      m_interEventDelays(std::move(interEventDelays)) {
  checkConsistency();
}

AcquisitionSequence::AcquisitionSequence(Transducer const& transducer, std::vector<PulseEchoEvent> events,
                                         std::vector<int> eventToFrameMapping,
                                         std::vector<std::optional<double>> interEventDelays) {
  if (events.empty()) fail("The list of events must not be empty.");
  if (eventToFrameMapping.size() != events.size() || interEventDelays.size() != events.size())
    fail("The sizes of eventToFrameMapping and interEventDelays must match the number of events.");
  // std::map keeps frame indices ascending, so frames are built in ascending index order whatever
  // order the events come in. Each entry's eventIndex is the event's position within its frame
  // when it was added: mapping {1, 0, 1} gives entries (1,0) (0,0) (1,1), with frame 0 holding
  // event 1 and frame 1 holding events 0 and 2.
  std::map<int, std::vector<PulseEchoEvent>> byFrame;
  for (std::size_t i = 0; i < events.size(); ++i) {
    int const f = eventToFrameMapping[i];
    if (f < 0) fail("Frame indices in eventToFrameMapping must be non-negative.");
    auto& list = byFrame[f];
    m_eventOrder.push_back({f, static_cast<int>(list.size())});
    list.push_back(std::move(events[i]));
  }
  // Frames are numbered here by their position, while entries keep the mapping value. The mapping
  // values must therefore run 0 .. k-1 without a gap; a gap leaves an entry naming a frame past
  // the end, which the check refuses.
  for (auto& [index, list] : byFrame) m_frameAcquisitions.emplace_back(transducer, std::move(list));
  m_interEventDelays = std::move(interEventDelays);
  checkConsistency();
}

// The Configurable base is default-constructed rather than copied; only the three lists are taken.
AcquisitionSequence::AcquisitionSequence(AcquisitionSequence const& other)
    : Configurable(),
      m_frameAcquisitions(other.m_frameAcquisitions),
      m_eventOrder(other.m_eventOrder),
      m_interEventDelays(other.m_interEventDelays) {
  // Copying an empty or moved-from source throws here, since the check refuses an empty frame
  // list.
  checkConsistency();
}

AcquisitionSequence& AcquisitionSequence::operator=(AcquisitionSequence const& other) {
  if (this != &other) {
    m_frameAcquisitions = other.m_frameAcquisitions;
    m_eventOrder = other.m_eventOrder;
    m_interEventDelays = other.m_interEventDelays;
  }
  // The check runs after the lists are replaced, and on self-assignment too, so a failure leaves
  // this object holding the copies.
  checkConsistency();
  return *this;
}

AcquisitionSequence::AcquisitionSequence(AcquisitionSequence&& other) noexcept
    : Configurable(),
      m_frameAcquisitions(std::move(other.m_frameAcquisitions)),
      m_eventOrder(std::move(other.m_eventOrder)),
      m_interEventDelays(std::move(other.m_interEventDelays)) {
  // Clearing makes the source the empty sequence rather than leaving the moved-from vectors in an
  // unspecified state; copying that source would then throw.
  other.clear();
}

AcquisitionSequence& AcquisitionSequence::operator=(AcquisitionSequence&& other) noexcept {
  if (this != &other) {
    m_frameAcquisitions = std::move(other.m_frameAcquisitions);
    m_eventOrder = std::move(other.m_eventOrder);
    m_interEventDelays = std::move(other.m_interEventDelays);
    other.clear();
  }
  return *this;
}

AcquisitionSequence::~AcquisitionSequence() = default;

void AcquisitionSequence::clear() {
  m_frameAcquisitions.clear();
  m_eventOrder.clear();
  m_interEventDelays.clear();
}

Transducer const& AcquisitionSequence::transducer() const {
  // The empty test must come before front(), which is undefined on an empty vector.
  if (m_frameAcquisitions.empty()) throw std::out_of_range("AcquisitionSequence: The list of FrameAcquisitions is empty.");
  return m_frameAcquisitions.front().transducer();
}

bool AcquisitionSequence::operator==(AcquisitionSequence const& other) const {
  // Delays compare as optionals of double, so a set NaN delay never compares equal.
  return m_frameAcquisitions == other.m_frameAcquisitions && m_eventOrder == other.m_eventOrder &&
         m_interEventDelays == other.m_interEventDelays;
}

std::vector<PulseEchoEvent> AcquisitionSequence::eventsInExecutionOrder() const {
  std::vector<PulseEchoEvent> events;
  // An empty sequence yields an empty list instead of failing.
  if (m_frameAcquisitions.empty()) return events;
  events.reserve(m_eventOrder.size());
  // at() turns an entry left dangling by changes made through the non-const frame accessor into
  // std::out_of_range.
  for (auto const& entry : m_eventOrder)
    events.push_back(m_frameAcquisitions.at(entry.acquisitionIndex).events().at(entry.eventIndex));
  return events;
}

std::vector<PulseEchoEvent> AcquisitionSequence::frameAcquisitionEventsInExecutionOrder(int i) const {
  if (i < 0 || i >= numFrameAcquisitions()) throw std::out_of_range("AcquisitionSequence: Frame index out of range.");
  std::vector<PulseEchoEvent> events;
  auto const& own = m_frameAcquisitions[i].events();
  // Entries of other frames are skipped; an event the order names repeatedly appears here once for
  // each time it is named.
  for (auto const& entry : m_eventOrder)
    if (entry.acquisitionIndex == i) events.push_back(own.at(entry.eventIndex));
  return events;
}

FrameAcquisition AcquisitionSequence::effectiveFrameAcquisition(int i) const {
  if (i < 0 || i >= numFrameAcquisitions())
    throw std::out_of_range("AcquisitionSequence: Acquisition index out of range.");
  FrameAcquisition const& source = m_frameAcquisitions[i];
  // The copy keeps every other setting of the frame; only its events and regions are replaced.
  FrameAcquisition result = source;
  result.events() = frameAcquisitionEventsInExecutionOrder(i);
  if (source.rois()) {
    BeamformingRois rois;
    // Regions are rebuilt entry by entry, in step with the events, so region k of the result
    // belongs to event k. roi throws std::invalid_argument when the region list is shorter than
    // the event indices named.
    for (auto const& entry : m_eventOrder)
      if (entry.acquisitionIndex == i) rois.add(source.rois()->roi(entry.eventIndex));
    *result.rois() = std::move(rois);
  }
  return result;
}

void AcquisitionSequence::checkConsistency() const {
  // The rules run in an order in which each later rule relies on the earlier ones: the order
  // entries are checked for range before they are used as indices into the counts.
  if (m_frameAcquisitions.empty()) fail("The list of FrameAcquisitions must not be empty.");
  // A longer sequence, or one that generates more, could be stored but
  // never read back.
  if (numFrameAcquisitions() > AcquisitionLimits::MaximumFrameAcquisitions)
    fail("The list of FrameAcquisitions is longer than a sequence may hold.");
  long long eventElements = 0;
  // Uses the same events-times-elements measure that configure applies to stored blocks before
  // reading them.
  for (auto const& frame : m_frameAcquisitions) eventElements += frame.generatedEventElements();
  if (eventElements > AcquisitionLimits::MaximumSequenceEventElements)
    fail("The FrameAcquisitions generate more events x elements than a sequence may hold.");
  if (m_eventOrder.empty()) fail("The event order must not be empty.");
  if (m_interEventDelays.size() != m_eventOrder.size())
    fail("The size of interEventDelays must match the size of eventOrder.");
  for (auto const& entry : m_eventOrder) {
    // frameValid is tested first and || stops there, so a frame is indexed only when its index
    // lies within the frame list.
    bool const frameValid = entry.acquisitionIndex >= 0 && entry.acquisitionIndex < numFrameAcquisitions();
    if (!frameValid || entry.eventIndex < 0 ||
        entry.eventIndex >= static_cast<int>(m_frameAcquisitions[entry.acquisitionIndex].events().size()))
      fail("Invalid event index in event order.");
  }
  // Frames are compared with frame 0, the one transducer() returns.
  for (std::size_t a = 1; a < m_frameAcquisitions.size(); ++a)
    if (m_frameAcquisitions[a].transducer() != m_frameAcquisitions[0].transducer())
      fail("All FrameAcquisitions must use the same Transducer.");

  // One counter per event of each frame; every increment lands inside because of the index check
  // above. Within a frame, every event must be named equally often and at least once, but frames
  // may differ: frame 0 repeated twice and frame 1 three times passes, while a frame whose e0
  // appears twice and e1 once fails.
  std::vector<std::vector<int>> counts;
  for (auto const& frame : m_frameAcquisitions) counts.emplace_back(frame.events().size(), 0);
  for (auto const& entry : m_eventOrder) ++counts[entry.acquisitionIndex][entry.eventIndex];
  for (auto const& perEvent : counts) {
    for (int count : perEvent)
      if (count < 1 || count != perEvent.front())
        fail("Event order does not cover all events in the FrameAcquisitions the same number of times.");
  }

  // An unset delay passes; a set one must not be negative.
  for (auto const& delay : m_interEventDelays)
    if (delay && *delay < 0.0) fail("Inter event delays must be non-negative if specified.");

  // The effective frames take region i with event i; a list of another
  // length leaves them an entry without its region.
  for (std::size_t a = 0; a < m_frameAcquisitions.size(); ++a)
    if (auto const problem = m_frameAcquisitions[a].regionCountProblem())
      fail(fmt::format("FrameAcquisition {}: {}.", a, *problem).c_str());
}

void AcquisitionSequence::configure(Properties const* p) {
  // A null pointer, or a form that lacks either list, leaves the held sequence untouched.
  if (!p) return;
  auto const frameBlocks = p->subPropertiesList("frameAcquisitions");
  auto const orderBlocks = p->subPropertiesList("eventOrder");
  if (frameBlocks.empty() || orderBlocks.empty()) return;
  // The frame count is bounded on the raw blocks, before any frame is generated.
  if (frameBlocks.size() > static_cast<std::size_t>(AcquisitionLimits::MaximumFrameAcquisitions)) {
    VALDORAN_LOG(Log::Warning, AcquisitionSequenceCategory,
                 fmt::format("AcquisitionSequence configuration holds {} frame acquisitions, more than {}; the "
                             "sequence is left as it was",
                             frameBlocks.size(), AcquisitionLimits::MaximumFrameAcquisitions));
    return;
  }
  // Each frame alone lies within the bounds of a frame; together they may
  // still hold more than reading should generate.
  long long eventElements = 0;
  // The static overload measures each block from its stored parameters, so the bound is checked
  // without building a frame.
  for (auto const* block : frameBlocks) eventElements += FrameAcquisition::generatedEventElements(*block);
  if (eventElements > AcquisitionLimits::MaximumSequenceEventElements) {
    VALDORAN_LOG(Log::Warning, AcquisitionSequenceCategory,
                 fmt::format("AcquisitionSequence configuration generates {} events x elements, more than {}; the "
                             "sequence is left as it was",
                             eventElements, AcquisitionLimits::MaximumSequenceEventElements));
    return;
  }

  // The stored sequence is read into a new one and checked whole before it
  // replaces the held one: a refused frame or an inconsistent order would
  // otherwise leave an empty sequence, which a holder writes back over what
  // was stored.
  AcquisitionSequence next;
  // Frames are read in place into default-constructed entries of next; the first refusal returns
  // and discards next.
  next.m_frameAcquisitions.resize(frameBlocks.size());
  for (std::size_t i = 0; i < frameBlocks.size(); ++i) {
    if (auto const reason = next.m_frameAcquisitions[i].readStoredForm(*frameBlocks[i])) {
      VALDORAN_LOG(Log::Warning, AcquisitionSequenceCategory,
                   fmt::format("AcquisitionSequence configuration refused: frame acquisition {} of {}: {}; the "
                               "sequence is left as it was",
                               i, frameBlocks.size(), *reason));
      return;
    }
  }
  next.m_eventOrder.reserve(orderBlocks.size());
  for (auto const* block : orderBlocks) {
    // A missing index reads as -1, which the consistency check refuses.
    EventIndex entry{-1, -1};
    block->param("acquisitionIndex", entry.acquisitionIndex);
    block->param("eventIndex", entry.eventIndex);
    next.m_eventOrder.push_back(entry);
  }
  std::vector<double> stored;
  p->param("interEventDelays", stored);
  next.m_interEventDelays.reserve(stored.size());
  // NaN marks an unset delay, the same marker configuration writes; every other value, a negative
  // one included, is kept for the check to judge.
  for (double d : stored)
    next.m_interEventDelays.push_back(std::isnan(d) ? std::nullopt : std::optional<double>(d));

  try {
    // The only validation of the order and delays read above; next replaces the held sequence only
    // after it passes.
    next.checkConsistency();
  } catch (std::invalid_argument const& e) {
    // Warning rather than debug: a stored sequence must not vanish unnoticed.
    // The message keeps its own words; that the held sequence stays is told
    // apart from it.
    VALDORAN_LOG(Log::Warning, AcquisitionSequenceCategory,
                 fmt::format("AcquisitionSequence configuration is inconsistent: {}", e.what()));
    // Logged as a separate message so the check's own text stays as thrown.
    VALDORAN_LOG(Log::Info, AcquisitionSequenceCategory,
                 "The stored sequence was refused; the sequence is left as it was");
    return;
  }
  *this = std::move(next);
}

void AcquisitionSequence::configuration(Properties* p) const {
  if (!p) return;
  // Old sub-blocks are removed first, since addSubProperties appends and would otherwise keep the
  // frames and entries of an earlier write.
  p->removeSubProperties("frameAcquisitions");
  p->removeSubProperties("eventOrder");
  for (auto const& frame : m_frameAcquisitions) frame.configuration(p->addSubProperties("frameAcquisitions"));
  for (auto const& entry : m_eventOrder) {
    Properties* block = p->addSubProperties("eventOrder");
    block->setParam("acquisitionIndex", entry.acquisitionIndex);
    block->setParam("eventIndex", entry.eventIndex);
  }
  std::vector<double> delays;
  delays.reserve(m_interEventDelays.size());
  // Unset delays are written as NaN, which configure reads back as unset.
  for (auto const& d : m_interEventDelays) delays.push_back(d ? *d : std::numeric_limits<double>::quiet_NaN());
  p->setParam("interEventDelays", delays);
}

}  // namespace Valdoran::US
