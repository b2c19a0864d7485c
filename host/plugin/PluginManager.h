#pragma once

#include "PluginBase.h"
#include "PluginDescriptor.h"

#include <condition_variable>
#include <memory>
#include <mutex>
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
  /// Returns the plugin, or null after logging why not. Safe from several
  /// threads: each plugin is created and initialised once; a thread that
  /// loads a plugin another thread is initialising waits for it and gets
  /// the same object. `init()` runs without the manager's lock, so it may
  /// look at the plugins already loaded.
  PluginBase* load(std::string const& path);

  /// Identifiers that count as present for dependency checks: the host's
  /// built-in modules and every plugin loaded so far (a dependency must have
  /// finished loading before its dependant is loaded).
  bool isAvailable(std::string const& id) const;
  void addBuiltInModule(std::string id);

  /// The records of the plugins loaded so far, in loading order. A record is
  /// listed once its plugin's `init()` has returned and does not change
  /// afterwards; it lives as long as the manager.
  std::vector<LoadedPlugin const*> plugins() const;
  PluginBase* plugin(std::string const& id) const;

  /// The first loaded plugin whose dynamic type is T.
  template <typename T>
  T* find() const {
    for (auto const* p : plugins())
      if (auto* t = dynamic_cast<T*>(p->plugin.get())) return t;
    return nullptr;
  }

  /// Hands the application controller to every plugin.
  void setApplicationController(ApplicationController& controller);

 private:
  using CreateFunction = PluginBase* (*)();
  /// Creates the plugin of `record`, checks its dependencies and runs its
  /// `init()`; false (after logging why) when it cannot be created.
  bool createAndInit(LoadedPlugin& record, CreateFunction create);
  /// The record of `id`, or null; the caller holds the lock.
  LoadedPlugin const* recordOf(std::string const& id) const;

  mutable std::mutex m_mutex;
  /// Signalled whenever a load ends.
  std::condition_variable m_loadEnded;
  std::set<std::string> m_builtIn;
  /// Identifiers whose plugin is being created and initialised.
  std::set<std::string> m_loading;
  std::vector<std::unique_ptr<LoadedPlugin>> m_plugins;
};

}  // namespace Valdoran
