#pragma once

#include <QWidget>

namespace Valdoran {

class Algorithm;

/// The user-interface counterpart of an algorithm: a widget that edits and
/// runs it. It does not own the algorithm.
class AlgorithmController : public QWidget {
 public:
  explicit AlgorithmController(Algorithm* algorithm, QWidget* parent = nullptr)
      : QWidget(parent), m_algorithm(algorithm) {}
  ~AlgorithmController() override = default;

  Algorithm* algorithm() const { return m_algorithm; }

 private:
  Algorithm* m_algorithm;
};

}  // namespace Valdoran
