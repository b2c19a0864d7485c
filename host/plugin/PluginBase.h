#pragma once

#include <string>
#include <vector>

namespace Valdoran {

class ApplicationController;

/// Base of every plugin object. The host creates it through the library's
/// entry point, calls `init()` once and deletes it at shutdown.
class PluginBase {
 public:
  PluginBase() = default;
  PluginBase(PluginBase const&) = delete;
  PluginBase& operator=(PluginBase const&) = delete;
  virtual ~PluginBase() = default;

  virtual std::string author() const { return {}; }
  virtual std::string description() const { return {}; }
  /// Identifiers of the plugins this one needs; none by default.
  virtual std::vector<std::string> dependencies() const { return {}; }
  /// Starts the plugin; 0 on success.
  virtual int init() = 0;
  virtual void setApplicationController(ApplicationController&) {}

  /// The plugin's version, as its descriptor's "pluginversion" field states.
  std::string const& version() const { return m_version; }
  void setVersion(std::string version) { m_version = std::move(version); }

 private:
  std::string m_version;
};

}  // namespace Valdoran
