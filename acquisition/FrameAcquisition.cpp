#include "FrameAcquisition.h"

#include "host/core/Log.h"
#include "host/core/Properties.h"

#include <utility>

namespace Valdoran::US {
namespace {

char const* const FrameAcquisitionCategory = "FrameAcquisition";

template <typename T>
std::unique_ptr<T> copyOf(std::unique_ptr<T> const& p) {
  return p ? std::make_unique<T>(*p) : nullptr;
}

Properties* subBlock(Properties& p, std::string const& name) {
  if (Properties* existing = p.subProperties(name)) return existing;
  return p.addSubProperties(name);
}

}  // namespace

FrameAcquisition::FrameAcquisition()
    : m_frameGeometry(std::make_unique<FrameGeometryMetadata>()),
      m_ultrasoundMetadata(std::make_unique<UltrasoundMetadata>()) {}

FrameAcquisition::FrameAcquisition(Transducer transducer, std::vector<PulseEchoEvent> events) : FrameAcquisition() {
  m_transducer = std::move(transducer);
  m_events = std::move(events);
}

FrameAcquisition::FrameAcquisition(Transducer transducer, FrameParameters parameters) : FrameAcquisition() {
  m_transducer = std::move(transducer);
  m_frameParameters = std::move(parameters);
  calculateFromFrameParameters();
}

FrameAcquisition::FrameAcquisition(FrameAcquisition const& other)
    : DataComponent<FrameAcquisition>(other),
      m_transducer(other.m_transducer),
      m_frameParameters(other.m_frameParameters),
      m_events(other.m_events),
      m_rois(copyOf(other.m_rois)),
      m_frameGeometry(copyOf(other.m_frameGeometry)),
      m_ultrasoundMetadata(copyOf(other.m_ultrasoundMetadata)) {}

FrameAcquisition& FrameAcquisition::operator=(FrameAcquisition const& other) {
  // Copies are made before anything is replaced, so assigning to itself
  // yields copies of its own objects.
  auto rois = copyOf(other.m_rois);
  auto geometry = copyOf(other.m_frameGeometry);
  auto metadata = copyOf(other.m_ultrasoundMetadata);
  if (this != &other) {
    DataComponent<FrameAcquisition>::operator=(other);
    m_transducer = other.m_transducer;
    m_frameParameters = other.m_frameParameters;
    m_events = other.m_events;
  }
  m_rois = std::move(rois);
  m_frameGeometry = std::move(geometry);
  m_ultrasoundMetadata = std::move(metadata);
  return *this;
}

FrameAcquisition::~FrameAcquisition() = default;

void FrameAcquisition::setReceiveSamplingFrequency(double frequency) {
  if (m_frameParameters) m_frameParameters->receiveSamplingFrequency = frequency;
  for (auto& event : m_events) event.receive.samplingFrequency = frequency;
}

std::optional<std::string> FrameAcquisition::regionCountProblem() const {
  if (!m_rois) return std::nullopt;
  return BeamformingRois::countProblem(static_cast<std::size_t>(m_rois->size()), m_events.size());
}

bool FrameAcquisition::operator==(FrameAcquisition const& other) const {
  if (this == &other) return true;
  if (m_transducer != other.m_transducer) return false;
  if (m_events != other.m_events) return false;
  if (!m_rois || !other.m_rois) {
    if (m_rois || other.m_rois) return false;
  } else if (*m_rois != *other.m_rois) {
    return false;
  }
  FrameGeometry const* mine = m_frameGeometry->frameGeometry();
  FrameGeometry const* theirs = other.m_frameGeometry->frameGeometry();
  if (mine != theirs) {
    if (!mine || !theirs) return false;
    if (!mine->isApprox(*theirs, false, 0.001)) return false;
  }
  return *m_ultrasoundMetadata == *other.m_ultrasoundMetadata;
}

bool FrameAcquisition::readParameterForm(Properties const& p, FrameParameters& r) const {
  r = FrameParameters();
  if (!p.param("eventType", r.eventType)) return false;
  bool const common = p.param("endDepth", r.endDepth) && p.param("pulseFrequency", r.pulseFrequency) &&
                      p.param("pulseLength", r.pulseLength) && p.param("speedOfSound", r.speedOfSound) &&
                      p.param("maxTransmitAperture", r.maxTransmitAperture) &&
                      p.param("maxReceiveAperture", r.maxReceiveAperture) &&
                      p.param("receiveSamplingFrequency", r.receiveSamplingFrequency);
  // The older ultrafast forms named one sub-aperture's event count "numberEvents"
  // and only held apertures that fit the array.
  auto olderForm = [&](int& numberApertures, int& numberEventsPerAperture) {
    int const elements = m_transducer.numElements();
    if (r.maxReceiveAperture > elements || r.maxTransmitAperture > elements) return false;
    int numberEvents = 0;
    if (!p.param("numberEvents", numberEvents)) return false;
    numberApertures = 1;
    numberEventsPerAperture = numberEvents;
    return true;
  };
  switch (r.eventType) {
    case 0:
      return common && p.param("focalDepth", r.focused.focalDepth) &&
             p.param("steeringAngle", r.focused.steeringAngle) &&
             p.param("numberFocusedBeamsTotal", r.focused.numberFocusedBeamsTotal);
    case 1: {
      if (!common) return false;
      auto& w = r.planeWave;
      if (p.param("planeAngleRange", w.planeAngleRange) && p.param("numberApertures", w.numberApertures) &&
          p.param("numberEventsPerAperture", w.numberEventsPerAperture))
        return true;
      return p.param("planeAngleRange", w.planeAngleRange) && olderForm(w.numberApertures, w.numberEventsPerAperture);
    }
    case 2: {
      if (!common) return false;
      auto& w = r.divergingWave;
      if (p.param("virtualSourceDistance", w.virtualSourceDistance) &&
          p.param("steeringAngleRange", w.steeringAngleRange) && p.param("numberApertures", w.numberApertures) &&
          p.param("numberEventsPerAperture", w.numberEventsPerAperture))
        return true;
      return p.param("virtualSourceDistance", w.virtualSourceDistance) &&
             p.param("steeringAngleRange", w.steeringAngleRange) &&
             olderForm(w.numberApertures, w.numberEventsPerAperture);
    }
    default:
      VALDORAN_LOG(Log::Error, FrameAcquisitionCategory, "Unknown eventType value " << r.eventType << " during configure");
      return false;
  }
}

void FrameAcquisition::writeParameterForm(Properties& p, FrameParameters const& r) const {
  p.setParam("eventType", r.eventType);
  p.setParam("endDepth", r.endDepth);
  p.setParam("pulseFrequency", r.pulseFrequency);
  p.setParam("pulseLength", r.pulseLength);
  p.setParam("speedOfSound", r.speedOfSound);
  p.setParam("maxTransmitAperture", r.maxTransmitAperture);
  p.setParam("maxReceiveAperture", r.maxReceiveAperture);
  p.setParam("receiveSamplingFrequency", r.receiveSamplingFrequency);
  switch (r.eventType) {
    case 0:
      p.setParam("focalDepth", r.focused.focalDepth);
      p.setParam("steeringAngle", r.focused.steeringAngle);
      p.setParam("numberFocusedBeamsTotal", r.focused.numberFocusedBeamsTotal);
      break;
    case 1:
      p.setParam("planeAngleRange", r.planeWave.planeAngleRange);
      p.setParam("numberApertures", r.planeWave.numberApertures);
      p.setParam("numberEventsPerAperture", r.planeWave.numberEventsPerAperture);
      break;
    case 2:
      p.setParam("numberApertures", r.divergingWave.numberApertures);
      p.setParam("numberEventsPerAperture", r.divergingWave.numberEventsPerAperture);
      p.setParam("virtualSourceDistance", r.divergingWave.virtualSourceDistance);
      p.setParam("steeringAngleRange", r.divergingWave.steeringAngleRange);
      break;
    default:
      break;
  }
}

long long FrameAcquisition::generatedEventElements(Properties const& p) {
  FrameAcquisition probe;
  Properties const* transducer = p.subProperties("transducer");
  if (transducer && probe.m_transducer.readStoredForm(*transducer)) return 0;
  // An unknown event type is left to `configure`, which logs it and
  // generates nothing.
  int eventType = -1;
  if (!p.param("eventType", eventType) || eventType < 0 || eventType > 2) return 0;
  FrameParameters r;
  if (!probe.readParameterForm(p, r) || frameParametersProblem(r, probe.m_transducer)) return 0;
  long long events = r.focused.numberFocusedBeamsTotal;
  if (r.eventType == 1)
    events = static_cast<long long>(r.planeWave.numberApertures) * r.planeWave.numberEventsPerAperture;
  if (r.eventType == 2)
    events = static_cast<long long>(r.divergingWave.numberApertures) * r.divergingWave.numberEventsPerAperture;
  return events * probe.m_transducer.numElements();
}

long long FrameAcquisition::generatedEventElements() const {
  if (!m_frameParameters) return 0;
  return static_cast<long long>(m_events.size()) * m_transducer.numElements();
}

/// Why a stored form is refused: the message of the component that refused
/// it, worded and filed as that component logs it, and where it came from.
struct FrameAcquisition::Refusal {
  char const* category;
  std::string message;
  /// The sub-block refused, or empty for the acquisition's own keys and events.
  std::string block;
  /// Why the stored record was refused, when that left no events to read.
  std::optional<std::string> recordProblem;

  /// The whole reason as one text, for a reader that reports it in a message
  /// of its own.
  std::string reason() const {
    if (!block.empty()) return "The \"" + block + "\" block was refused: " + message;
    return message + (recordProblem ? ": Invalid frame parameters: " + *recordProblem : std::string());
  }
};

void FrameAcquisition::configure(Properties const* p) {
  if (!p) return;
  auto const refusal = takeStoredForm(*p);
  if (!refusal) return;
  if (refusal->recordProblem)
    VALDORAN_LOG(Log::Error, FrameAcquisitionCategory, "Invalid frame parameters: " << *refusal->recordProblem);
  VALDORAN_LOG(Log::Error, refusal->category, refusal->message);
  // The components' messages keep their own words; what the refusal means
  // for the whole acquisition is told apart from them.
  VALDORAN_LOG(Log::Info, FrameAcquisitionCategory,
               "The stored form was refused"
                   << (refusal->block.empty() ? std::string() : " at its \"" + refusal->block + "\" block")
                   << "; the frame acquisition is left unchanged");
}

std::optional<std::string> FrameAcquisition::readStoredForm(Properties const& p) {
  auto const refusal = takeStoredForm(p);
  return refusal ? std::optional<std::string>(refusal->reason()) : std::nullopt;
}

std::optional<FrameAcquisition::Refusal> FrameAcquisition::takeStoredForm(Properties const& p) {
  // Everything is read into a copy and taken over only when every block was
  // taken, so a refused block never leaves new parts beside old ones (a new
  // transducer beside old events, a new geometry beside an old transducer).
  // Refusals are returned, not logged: a reader of many acquisitions (a
  // sequence) reports the one that refuses its form once, naming it.
  FrameAcquisition next(*this);
  if (Properties const* transducer = p.subProperties("transducer"))
    if (auto const reason = next.m_transducer.readStoredForm(*transducer))
      return Refusal{"Transducer", *reason, "transducer", std::nullopt};

  FrameParameters record;
  std::optional<std::string> recordProblem;
  bool parameterForm = next.readParameterForm(p, record);
  if (parameterForm) {
    recordProblem = frameParametersProblem(record, next.m_transducer);
    parameterForm = !recordProblem;
  }
  if (parameterForm) {
    next.m_frameParameters = record;
    next.calculateFromFrameParameters();
  } else {
    auto const blocks = p.subPropertiesList("events");
    if (blocks.empty())
      return Refusal{FrameAcquisitionCategory, "Incomplete properties during configure", "", recordProblem};
    if (recordProblem)
      VALDORAN_LOG(Log::Error, FrameAcquisitionCategory, "Invalid frame parameters: " << *recordProblem);
    std::vector<PulseEchoEvent> events;
    events.reserve(blocks.size());
    for (auto const* block : blocks) {
      // An event reads nothing without both halves: it would stay a default
      // event, with empty apertures and no timing.
      if (!block->subProperties("transmit") || !block->subProperties("receive"))
        return Refusal{FrameAcquisitionCategory,
                       "An \"events\" block lacks its \"transmit\" or \"receive\" sub-block during configure", "",
                       std::nullopt};
      events.emplace_back();
      events.back().configure(block);
    }
    next.m_events = std::move(events);
  }

  // Region i belongs to event i: a list of another length leaves events
  // without a region or regions without an event, which the sequence's
  // effective frames and beamforming cannot use.
  if (Properties const* rois = p.subProperties("beamformingRois")) {
    auto list = std::make_unique<BeamformingRois>();
    if (auto const reason = list->readStoredForm(*rois, next.m_events.size()))
      return Refusal{FrameAcquisitionCategory, *reason, "beamformingRois", std::nullopt};
    next.m_rois = std::move(list);
  } else if (auto const problem = next.regionCountProblem()) {
    return Refusal{FrameAcquisitionCategory,
                   "No \"beamformingRois\" block replaces the regions held: " + *problem, "", std::nullopt};
  }
  if (Properties const* geometry = p.subProperties("frameGeometry"))
    if (auto const reason = next.m_frameGeometry->readStoredForm(*geometry))
      return Refusal{"FrameGeometryMetadata", *reason, "frameGeometry", std::nullopt};
  next.m_ultrasoundMetadata->configure(p.subProperties("metadata"));
  *this = next;
  return std::nullopt;
}

void FrameAcquisition::configuration(Properties* p) const {
  if (!p) return;
  m_transducer.configuration(subBlock(*p, "transducer"));

  bool compact = false;
  if (m_frameParameters) {
    FrameAcquisition const regenerated(m_transducer, *m_frameParameters);
    compact = regenerated == *this;
  }
  if (compact) {
    writeParameterForm(*p, *m_frameParameters);
  } else {
    // Without "eventType" a later read cannot mistake an earlier compact
    // form in the same block for this acquisition.
    p->removeParam("eventType");
    p->removeSubProperties("events");
    for (auto const& event : m_events) event.configuration(p->addSubProperties("events"));
  }

  if (m_rois) {
    m_rois->configuration(subBlock(*p, "beamformingRois"));
  } else {
    p->removeSubProperties("beamformingRois");
  }
  m_frameGeometry->configuration(subBlock(*p, "frameGeometry"));
  m_ultrasoundMetadata->configuration(subBlock(*p, "metadata"));
}

}  // namespace Valdoran::US
