#pragma once

#include "host/plugin/PluginManager.h"

#include <ostream>
#include <string>
#include <vector>

namespace Valdoran {

/// Loads the system's plugin libraries and records what each one added to
/// the host's registries (algorithms, data components, resources).
class PluginCatalogue {
 public:
  struct Contribution {
    PluginBase const* plugin = nullptr;
    std::string id;
    int initResult = 0;
    std::vector<std::string> algorithms;
    std::vector<std::string> dataComponents;
    std::vector<std::string> resources;
  };

  explicit PluginCatalogue(PluginManager& manager) : m_manager(manager) {}

  /// Loads the library; false when it could not be loaded.
  bool load(std::string const& path);
  std::vector<Contribution> const& contributions() const { return m_contributions; }
  void print(std::ostream& out) const;

  /// Directory of the plugin libraries: $VALDORAN_PLUGIN_DIR, else the lib
  /// folder beside the program's folder.
  static std::string pluginDirectory(char const* argv0);

 private:
  PluginManager& m_manager;
  std::vector<Contribution> m_contributions;
};

}  // namespace Valdoran
