/*
 * Computes when a transmitted wave reaches a point. transmitTransitTime first asks
 * singleTransmittingElement whether the aperture is one known element with a defined delay. Only
 * when it is not does it use the event type's own wave model.
 */
#include "TransmitTransitTime.h"

namespace Valdoran::US {

std::optional<TransmittingElement> singleTransmittingElement(PulseEchoEvent const& event,
                                                             std::vector<Eigen::Vector3d> const& elementPositions) {
  auto const& tx = event.transmit;
  // The aperture must be a single element (first == last) whose index lies within
  // elementPositions; any other aperture yields nothing.
  if (tx.apertureFirst != tx.apertureLast || tx.apertureFirst < 0 ||
      tx.apertureFirst >= static_cast<int>(elementPositions.size()))
    return std::nullopt;
  Eigen::Vector3d const& position = elementPositions[static_cast<std::size_t>(tx.apertureFirst)];
  std::optional<double> const delay = tx.delayAt(position);
  if (!delay) return std::nullopt;
  return TransmittingElement{position, *delay};
}

double transmitTransitTime(Eigen::Vector3d const& point, PulseEchoEvent const& event,
                           std::vector<Eigen::Vector3d> const& elementPositions) {
  auto const& tx = event.transmit;
  double const c = tx.speedOfSound;
  if (auto const element = singleTransmittingElement(event, elementPositions))
    return element->delay + (point - element->position).norm() / c;
  Eigen::Vector3d const& z = tx.timeZeroPoint;
  Eigen::Vector3d const& f = tx.waveFiducial;
  switch (tx.eventType) {
    case EventType::PlaneWave:
      return (point - z).dot(f) / c;
    case EventType::DivergingWave:
      return ((point - f).norm() - (z - f).norm()) / c;
    case EventType::Focused:
      // The sign of the projection on the beam direction (wave start to focus) tells whether the
      // point lies past the focus, where the time grows with distance, or before it, where the
      // time shrinks.
      if ((f - tx.waveStart).dot(point - f) > 0.0) return ((z - f).norm() + (point - f).norm()) / c;
      return ((z - f).norm() - (point - f).norm()) / c;
  }
  return 0.0;
}

}  // namespace Valdoran::US
