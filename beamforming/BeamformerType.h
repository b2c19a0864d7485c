#pragma once

#include <cstdint>

namespace Valdoran::US {

/// The beamformer's apodisation window or debug output: the value of the
/// beamforming algorithm's "beamformerType" parameter (the position of its
/// label in the parameter's list of values) and the kernel's choice.
/// `BeamformingAlgorithm` offers it as its member type `BeamformerType`.
enum class BeamformerType : std::int32_t {
  UnweightedDas = 0,       ///< "Unweighted Das"
  HammingDas = 1,          ///< "Hamming Das"
  TukeyDas = 2,            ///< "Tukey Das"
  DebugApertureSize = 3,   ///< "Debug: Aperture Size"
  DebugApertureStart = 4,  ///< "Debug: Aperture Start"
  DebugApertureEnd = 5,    ///< "Debug: ApertureEnd"
};

}  // namespace Valdoran::US
