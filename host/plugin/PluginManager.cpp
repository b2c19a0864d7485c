#include "PluginManager.h"

#include "host/core/Log.h"

#include <dlfcn.h>

namespace Valdoran {
namespace {

PluginManager*& currentInstance() {
  static PluginManager* manager = nullptr;
  return manager;
}

char const* const kCategory = "PluginManager";

}  // namespace

PluginManager::PluginManager() : m_builtIn{"Valdoran.Core", "Valdoran.US", "Valdoran.Stream", "Valdoran.GL"} {
  if (!currentInstance()) currentInstance() = this;
}

PluginManager::~PluginManager() {
  // Plugins go in reverse order of loading, so that a dependant goes first.
  while (!m_plugins.empty()) m_plugins.pop_back();
  if (currentInstance() == this) currentInstance() = nullptr;
}

PluginManager* PluginManager::instance() { return currentInstance(); }

bool PluginManager::isAvailable(std::string const& id) const {
  if (m_builtIn.count(id)) return true;
  for (auto const& p : m_plugins)
    if (p.id == id) return true;
  return false;
}

PluginBase* PluginManager::plugin(std::string const& id) const {
  for (auto const& p : m_plugins)
    if (p.id == id) return p.plugin.get();
  return nullptr;
}

PluginBase* PluginManager::load(std::string const& path) {
  // RTLD_NODELETE: the library's code must outlive the registries that
  // point into it, so it is never unmapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    VALDORAN_LOG(Log::Error, kCategory, "Could not load plugin library " << path << ": " << dlerror());
    return nullptr;
  }
  auto* descriptorText = static_cast<char const**>(dlsym(handle, "valdoranPluginDescriptor"));
  auto idFunction = reinterpret_cast<char const* (*)()>(dlsym(handle, "valdoranPluginId"));
  auto createFunction = reinterpret_cast<PluginBase* (*)()>(dlsym(handle, "valdoranCreatePlugin"));
  if (!descriptorText || !*descriptorText || !idFunction || !createFunction) {
    VALDORAN_LOG(Log::Error, kCategory, "Library " << path << " is not a plugin: an entry point is missing");
    return nullptr;
  }
  auto descriptor = PluginDescriptor::parse(*descriptorText);
  if (!descriptor) {
    VALDORAN_LOG(Log::Error, kCategory, "Library " << path << " has an invalid plugin descriptor");
    return nullptr;
  }
  if (descriptor->hostVersion != PluginDescriptor::HostVersion) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Plugin " << path << " was built for host version " << descriptor->hostVersion << ", this host is "
                           << PluginDescriptor::HostVersion);
    return nullptr;
  }
  std::string id = idFunction();
  if (isAvailable(id) && plugin(id)) {
    VALDORAN_LOG(Log::Warning, kCategory, "Plugin " << id << " is already loaded");
    return plugin(id);
  }
  std::unique_ptr<PluginBase> object(createFunction());
  if (!object) {
    VALDORAN_LOG(Log::Error, kCategory, "Plugin " << id << " could not be created");
    return nullptr;
  }
  for (auto const& dependency : object->dependencies()) {
    if (!isAvailable(dependency)) {
      VALDORAN_LOG(Log::Error, kCategory, "Plugin " << id << " needs " << dependency << ", which is not loaded");
      return nullptr;
    }
  }
  object->setVersion(descriptor->pluginVersion);
  m_plugins.push_back(LoadedPlugin{id, path, *descriptor, std::move(object), 0, Created});
  auto& loaded = m_plugins.back();
  loaded.initResult = loaded.plugin->init();
  loaded.state = loaded.initResult == 0 ? Initialized : InitFailed;
  if (loaded.initResult != 0)
    VALDORAN_LOG(Log::Warning, kCategory, "Plugin " << id << " returned " << loaded.initResult << " from init()");
  return loaded.plugin.get();
}

void PluginManager::setApplicationController(ApplicationController& controller) {
  for (auto& p : m_plugins) p.plugin->setApplicationController(controller);
}

}  // namespace Valdoran
