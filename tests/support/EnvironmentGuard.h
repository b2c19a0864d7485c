#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

namespace Valdoran::Test {

/// Sets and unsets environment variables, which programs that a test starts
/// inherit, and restores them when it goes.
class EnvironmentGuard {
 public:
  EnvironmentGuard() = default;
  /// Sets one variable (as `set`) for the life of the guard.
  EnvironmentGuard(std::string const& name, std::optional<std::string> const& value) { set(name, value); }
  ~EnvironmentGuard() {
    for (auto const& [name, value] : m_saved) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  EnvironmentGuard(EnvironmentGuard const&) = delete;
  EnvironmentGuard& operator=(EnvironmentGuard const&) = delete;

  /// `value` for `name`; none unsets it.
  void set(std::string const& name, std::optional<std::string> const& value) {
    if (!m_saved.count(name)) {
      char const* old = getenv(name.c_str());
      m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> m_saved;
};

}  // namespace Valdoran::Test
