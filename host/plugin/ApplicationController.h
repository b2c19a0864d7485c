#pragma once

#include <string>

namespace Valdoran {

/// The running application as plugins see it once the user interface is up.
class ApplicationController {
 public:
  explicit ApplicationController(std::string name = "Valdoran") : m_name(std::move(name)) {}
  virtual ~ApplicationController() = default;

  /// The application's name, as scripts see it.
  virtual std::string name() const { return m_name; }

 private:
  std::string m_name;
};

}  // namespace Valdoran
