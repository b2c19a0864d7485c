#pragma once

#include "PluginBase.h"
#include "PluginDescriptor.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Valdoran {

/// Loads plugin libraries through their three C entry points
/// (`valdoranPluginDescriptor`, `valdoranPluginId`, `valdoranCreatePlugin`),
/// checks the descriptor and the dependencies, and owns the plugin objects.
/// Libraries stay loaded for the life of the process: factories and data
/// components they registered keep pointing into their code.
class PluginManager {
 public:
  /// Life states of a plugin record (our choice of numbers): 2 created,
  /// 3 initialised (`init()` returned 0), 4 `init()` reported a failure.
  enum State : int { Created = 2, Initialized = 3, InitFailed = 4 };

  struct LoadedPlugin {
    std::string id;
    std::string path;
    PluginDescriptor descriptor;
    std::unique_ptr<PluginBase> plugin;
    int initResult = 0;
    int state = Created;
  };

  PluginManager();
  ~PluginManager();
  PluginManager(PluginManager const&) = delete;
  PluginManager& operator=(PluginManager const&) = delete;

  /// The manager of the running host program (set while one exists).
  static PluginManager* instance();

  /// Loads the library at `path`, creates its plugin and calls `init()`.
  /// Returns the plugin, or null after logging why not.
  PluginBase* load(std::string const& path);

  /// Identifiers that count as present for dependency checks: the host's
  /// built-in modules and every plugin loaded so far.
  bool isAvailable(std::string const& id) const;
  void addBuiltInModule(std::string id) { m_builtIn.insert(std::move(id)); }

  std::vector<LoadedPlugin> const& plugins() const { return m_plugins; }
  PluginBase* plugin(std::string const& id) const;

  /// The first loaded plugin whose dynamic type is T.
  template <typename T>
  T* find() const {
    for (auto const& p : m_plugins)
      if (auto* t = dynamic_cast<T*>(p.plugin.get())) return t;
    return nullptr;
  }

  /// Hands the application controller to every plugin.
  void setApplicationController(ApplicationController& controller);

 private:
  std::set<std::string> m_builtIn;
  std::vector<LoadedPlugin> m_plugins;
};

}  // namespace Valdoran
