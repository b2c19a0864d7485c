#pragma once

#include "AlgorithmController.h"

namespace Valdoran {

/// The host's controller of an IO algorithm: it asks for the location and
/// runs the algorithm.
class IoController : public AlgorithmController {
 public:
  /// `showParameters`: the algorithm's parameters are shown before it runs;
  /// `runOnOpen`: the algorithm runs as soon as a location was chosen.
  IoController(Algorithm* algorithm, bool showParameters, bool runOnOpen)
      : AlgorithmController(algorithm), m_showParameters(showParameters), m_runOnOpen(runOnOpen) {}

  bool showsParameters() const { return m_showParameters; }
  bool runsOnOpen() const { return m_runOnOpen; }

 private:
  bool m_showParameters;
  bool m_runOnOpen;
};

}  // namespace Valdoran
