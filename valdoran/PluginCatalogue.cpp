/*
 * Loads plugin libraries one at a time through the plugin manager and credits each one with what
 * appeared in the host's algorithm factory registry, data component factory and resource
 * repositories between a snapshot taken just before its load and a look just after. The
 * contributions accumulate in load order and print writes them as indented text. pluginDirectory
 * picks the folder the libraries are loaded from.
 */
#include "PluginCatalogue.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/DataComponentFactory.h"
#include "host/core/ResourceSystem.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace Valdoran {
namespace {

// Items of `after` absent from `before`, in `after`'s order; the search is linear per item, so the
// cost is the product of the two sizes.
template <typename T>
std::vector<T> added(std::vector<T> const& before, std::vector<T> const& after) {
  std::vector<T> out;
  for (auto const& item : after)
    if (std::find(before.begin(), before.end(), item) == before.end()) out.push_back(item);
  return out;
}

}  // namespace

bool PluginCatalogue::load(std::string const& path) {
  // The snapshots must precede m_manager.load: anything registered during the load, by this
  // library or anything it pulls in, is credited to this plugin.
  auto factoriesBefore = FactoryRegistry::get().algorithmFactories();
  auto componentsBefore = DataComponentFactory::get().ids();
  auto repositoriesBefore = Resource::repositories();

  PluginBase* plugin = m_manager.load(path);
  if (!plugin) return false;

  Contribution c;
  c.plugin = plugin;
  // The manager's own record supplies the id and init result; if no record holds this pointer, the
  // id stays empty and initResult 0.
  for (auto const* loaded : m_manager.plugins())
    if (loaded->plugin.get() == plugin) {
      c.id = loaded->id;
      c.initResult = loaded->initResult;
    }
  for (auto const* factory : added(factoriesBefore, FactoryRegistry::get().algorithmFactories()))
    for (auto const& d : factory->algorithmDescriptors()) c.algorithms.push_back(d.id + "  [" + d.menuPath + "]");
  c.dataComponents = added(componentsBefore, DataComponentFactory::get().ids());
  for (auto const* repository : added(repositoriesBefore, Resource::repositories())) {
    for (auto const& name : repository->resourceNames()) {
      // Each resource is read whole to report its size, giving entries such as "name/file  (1024
      // bytes)"; when the query yields nothing the entry says "unreadable".
      auto bytes = repository->query(name);
      c.resources.push_back(repository->name() + "/" + name + "  (" +
                            (bytes ? std::to_string(bytes->size()) + " bytes" : std::string("unreadable")) + ")");
    }
  }
  m_contributions.push_back(std::move(c));
  return true;
}

void PluginCatalogue::print(std::ostream& out) const {
  for (auto const& c : m_contributions) {
    // Each empty list prints " none" on its heading line and no entries below it.
    out << "Plugin " << c.id << " (init returned " << c.initResult << ")\n";
    out << "  description: " << c.plugin->description() << "\n";
    out << "  dependencies:";
    for (auto const& d : c.plugin->dependencies()) out << " " << d;
    out << "\n  algorithms:" << (c.algorithms.empty() ? " none" : "") << "\n";
    for (auto const& a : c.algorithms) out << "    " << a << "\n";
    out << "  data components:" << (c.dataComponents.empty() ? " none" : "") << "\n";
    for (auto const& d : c.dataComponents) out << "    " << d << "\n";
    out << "  resources:" << (c.resources.empty() ? " none" : "") << "\n";
    for (auto const& r : c.resources) out << "    " << r << "\n";
  }
}

std::string PluginCatalogue::pluginDirectory(char const* argv0) {
  if (char const* env = std::getenv("VALDORAN_PLUGIN_DIR")) return env;
  std::error_code ec;
  // Linux's link to the running binary; when it cannot be resolved, argv0 is taken relative to the
  // working directory. For /opt/v/bin/valdoran the result is /opt/v/lib.
  auto exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::absolute(argv0);
  return (exe.parent_path().parent_path() / "lib").string();
}

}  // namespace Valdoran
