/*
 * Keeps the plugin libraries of the process. load() opens a library, resolves its three C entry
 * points and checks the descriptor's host version, then creates and initialises the plugin without
 * holding the lock, and finally appends its record to m_plugins. m_mutex guards the built-in set,
 * the in-progress set m_loading and the record list; m_loadEnded lets threads loading the same id
 * wait for the thread already doing it. The first manager constructed becomes instance(), and its
 * destructor unregisters it after destroying the plugins newest first.
 */
#include "PluginManager.h"

#include "host/core/Log.h"

#include <dlfcn.h>

#include <atomic>

namespace Valdoran {
namespace {

// A function-local static, so the atomic is initialised on first use and shared by every manager
// in the process.
std::atomic<PluginManager*>& currentInstance() {
  static std::atomic<PluginManager*> manager{nullptr};
  return manager;
}

char const* const kCategory = "PluginManager";

}  // namespace

PluginManager::PluginManager() : m_builtIn{"Valdoran.Core", "Valdoran.US", "Valdoran.Stream", "Valdoran.GL"} {
  PluginManager* none = nullptr;
  // The exchange succeeds only while no manager is registered, so a second manager leaves the
  // first one as instance().
  currentInstance().compare_exchange_strong(none, this);
}

PluginManager::~PluginManager() {
  // Plugins go in reverse order of loading, so that a dependant goes first.
  while (!m_plugins.empty()) m_plugins.pop_back();
  PluginManager* self = this;
  // Clears the slot only if this manager is the registered one; otherwise the registered manager
  // stays.
  currentInstance().compare_exchange_strong(self, nullptr);
}

PluginManager* PluginManager::instance() { return currentInstance(); }

bool PluginManager::isAvailable(std::string const& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // recordOf needs the lock held, which is why it is taken here; a caller must not already hold
  // m_mutex.
  return m_builtIn.count(id) || recordOf(id);
}

void PluginManager::addBuiltInModule(std::string id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_builtIn.insert(std::move(id));
}

PluginManager::LoadedPlugin const* PluginManager::recordOf(std::string const& id) const {
  // A linear scan returning the first match; ids are unique because load() returns the existing
  // record instead of adding a duplicate.
  for (auto const& p : m_plugins)
    if (p->id == id) return p.get();
  return nullptr;
}

std::vector<PluginManager::LoadedPlugin const*> PluginManager::plugins() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<LoadedPlugin const*> out;
  for (auto const& p : m_plugins) out.push_back(p.get());
  return out;
}

PluginBase* PluginManager::plugin(std::string const& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto const* record = recordOf(id);
  return record ? record->plugin.get() : nullptr;
}

PluginBase* PluginManager::load(std::string const& path) {
  // RTLD_NODELETE: the library's code must outlive the registries that
  // point into it, so it is never unmapped.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!handle) {
    VALDORAN_LOG(Log::Error, kCategory, "Could not load plugin library " << path << ": " << dlerror());
    return nullptr;
  }
  // The exported symbol is a pointer variable, so dlsym yields its address and *descriptorText is
  // the text itself; a null text counts as a missing entry point.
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
  // An exact string comparison: "4.5.1" is rejected just as "4.4.0" is.
  if (descriptor->hostVersion != PluginDescriptor::HostVersion) {
    VALDORAN_LOG(Log::Error, kCategory,
                 "Plugin " << path << " was built for host version " << descriptor->hostVersion << ", this host is "
                           << PluginDescriptor::HostVersion);
    return nullptr;
  }
  std::string const id = idFunction();

  // One thread creates the plugin; others that load it meanwhile wait for
  // that load to end and take its result.
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Blocks while another thread is creating a plugin with the same id; the predicate is
    // re-checked on every wake-up.
    m_loadEnded.wait(lock, [&] { return !m_loading.count(id); });
    // After the wait, a finished record means another thread loaded this id, so both callers get
    // the same object.
    if (auto const* record = recordOf(id)) {
      VALDORAN_LOG(Log::Warning, kCategory, "Plugin " << id << " is already loaded");
      return record->plugin.get();
    }
    m_loading.insert(id);
  }
  auto record = std::make_unique<LoadedPlugin>(LoadedPlugin{id, path, *descriptor, nullptr, 0, Created});
  // Runs without the lock: createAndInit calls isAvailable, which locks m_mutex, and init() may
  // call plugins(); holding the lock here would deadlock.
  bool const ready = createAndInit(*record, createFunction);
  std::lock_guard<std::mutex> lock(m_mutex);
  m_loading.erase(id);
  // Wakes every waiter, whatever id it waits for. A waiter whose load failed finds no record and
  // attempts the load itself.
  m_loadEnded.notify_all();
  // On failure the local record, including any plugin object it holds, is destroyed here.
  if (!ready) return nullptr;
  m_plugins.push_back(std::move(record));
  return m_plugins.back()->plugin.get();
}

bool PluginManager::createAndInit(LoadedPlugin& record, CreateFunction create) {
  // Owned at once, so every early return below deletes the object.
  std::unique_ptr<PluginBase> object(create());
  if (!object) {
    VALDORAN_LOG(Log::Error, kCategory, "Plugin " << record.id << " could not be created");
    return false;
  }
  for (auto const& dependency : object->dependencies()) {
    // A dependency counts only if it is built in or fully loaded; one still in m_loading does not.
    if (!isAvailable(dependency)) {
      VALDORAN_LOG(Log::Error, kCategory,
                   "Plugin " << record.id << " needs " << dependency << ", which is not loaded");
      return false;
    }
  }
  object->setVersion(record.descriptor.pluginVersion);
  record.plugin = std::move(object);
  // The plugin is moved into the record before init(), so a nonzero result still keeps it, with
  // state InitFailed, and the function returns true.
  record.initResult = record.plugin->init();
  record.state = record.initResult == 0 ? Initialized : InitFailed;
  if (record.initResult != 0)
    VALDORAN_LOG(Log::Warning, kCategory, "Plugin " << record.id << " returned " << record.initResult << " from init()");
  return true;
}

void PluginManager::setApplicationController(ApplicationController& controller) {
  // Iterates a snapshot, so no lock is held while plugins run; every listed record has a non-null
  // plugin.
  for (auto const* p : plugins()) p->plugin->setApplicationController(controller);
}

}  // namespace Valdoran
