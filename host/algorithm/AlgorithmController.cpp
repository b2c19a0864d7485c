/*
 * Titles the panel with the algorithm's factory-given name, or the base title when there is no
 * algorithm or name.
 */
#include "AlgorithmController.h"

#include "Algorithm.h"

namespace Valdoran {

std::string AlgorithmController::title() const {
  if (m_algorithm && !m_algorithm->factoryInfo().name.empty()) return m_algorithm->factoryInfo().name;
  return Controller::title();
}

}  // namespace Valdoran
