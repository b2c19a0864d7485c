#include "TransmitTransitTime.h"

namespace Valdoran::US {

double transmitTransitTime(Eigen::Vector3d const& point, PulseEchoEvent const& event) {
  auto const& tx = event.transmit;
  double const c = tx.speedOfSound;
  Eigen::Vector3d const& z = tx.timeZeroPoint;
  Eigen::Vector3d const& f = tx.waveFiducial;
  switch (tx.eventType) {
    case EventType::PlaneWave:
      return (point - z).dot(f) / c;
    case EventType::DivergingWave:
      return ((point - f).norm() - (z - f).norm()) / c;
    case EventType::Focused:
      if ((f - tx.waveStart).dot(point - f) > 0.0) return ((z - f).norm() + (point - f).norm()) / c;
      return ((z - f).norm() - (point - f).norm()) / c;
  }
  return 0.0;
}

}  // namespace Valdoran::US
