#pragma once

#include "host/gui/Controller.h"

namespace Valdoran {

class Algorithm;

/// The user-interface counterpart of an algorithm: a panel that edits and
/// runs it. It does not own the algorithm.
class AlgorithmController : public Controller {
 public:
  explicit AlgorithmController(Algorithm* algorithm, QWidget* parent = nullptr)
      : Controller(parent), m_algorithm(algorithm) {}
  ~AlgorithmController() override = default;

  Algorithm* algorithm() const { return m_algorithm; }

  /// The algorithm's display name; the window title when it has none.
  std::string title() const override;

 private:
  Algorithm* m_algorithm;
};

}  // namespace Valdoran
