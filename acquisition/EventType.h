#pragma once

#include <cstdint>

namespace Valdoran::US {

/// Kind of wave a pulse-echo event transmits; stored as its integer value.
/// Other values can occur in stored data and are carried along unchanged.
enum class EventType : std::int32_t {
  Focused = 0,        ///< focused beam; the wave fiducial is the focal point
  PlaneWave = 1,      ///< steered plane wave; the wave fiducial is the unit direction
  DivergingWave = 2,  ///< diverging wave; the wave fiducial is the virtual source behind the array
};

}  // namespace Valdoran::US
