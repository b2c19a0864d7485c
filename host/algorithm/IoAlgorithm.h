#pragma once

#include "Algorithm.h"

namespace Valdoran {

/// An algorithm that creates or reads data itself (files, streams).
class IoAlgorithm : public Algorithm {
 public:
  /// Takes the user's global settings for this algorithm; called by the
  /// factory right after creation.
  virtual void configureFromGlobalSettings() {}
};

}  // namespace Valdoran
