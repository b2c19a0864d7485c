#pragma once

#include "DataList.h"

#include <string>
#include <vector>

namespace Valdoran {

class Algorithm;
class AlgorithmController;

/// Makes user-interface controllers for algorithms.
class AlgorithmControllerFactory {
 public:
  explicit AlgorithmControllerFactory(std::string name) : m_name(std::move(name)) {}
  virtual ~AlgorithmControllerFactory() = default;

  std::string const& name() const { return m_name; }

  /// A new controller owned by the caller, or null when this factory has none.
  virtual AlgorithmController* create(Algorithm* algorithm) const = 0;
  /// Names of controllers that work on data alone; none by default.
  virtual std::vector<std::string> compatibleDataControllers(DataList const&) const { return {}; }

 private:
  std::string m_name;
};

/// Makes annotations of data (none in this system; kept for the registry's shape).
class DataAnnotationFactory {
 public:
  virtual ~DataAnnotationFactory() = default;
};

}  // namespace Valdoran
