#pragma once

#include <string>
#include <vector>

namespace Valdoran {

/// A static object in each plugin library. While the library is loaded its
/// identifier is listed among the loaded plugin libraries.
class PluginAutoRegistrationGuard {
 public:
  using IdFunction = char const* (*)();

  explicit PluginAutoRegistrationGuard(IdFunction id);
  ~PluginAutoRegistrationGuard();
  PluginAutoRegistrationGuard(PluginAutoRegistrationGuard const&) = delete;
  PluginAutoRegistrationGuard& operator=(PluginAutoRegistrationGuard const&) = delete;

  /// Identifiers of the libraries whose guard currently exists.
  static std::vector<std::string> loadedIds();

 private:
  IdFunction m_id;
};

}  // namespace Valdoran
