#pragma once

namespace Valdoran {

class Algorithm;

/// The user-interface counterpart of an algorithm.
class AlgorithmController {
 public:
  explicit AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}
  virtual ~AlgorithmController() = default;
  Algorithm* algorithm() const { return m_algorithm; }

 private:
  Algorithm* m_algorithm;
};

}  // namespace Valdoran
