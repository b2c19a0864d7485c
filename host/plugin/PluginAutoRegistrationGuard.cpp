/*
 * Records the identifier functions of live guards in a mutex-protected list. Construction adds one
 * entry, destruction removes one matching entry, and loadedIds calls each recorded function.
 */
#include "PluginAutoRegistrationGuard.h"

#include <algorithm>
#include <mutex>

namespace Valdoran {
namespace {

// Function-local statics are built on first use, so guards created during a library's static
// initialisation find them ready.
std::mutex& guardMutex() {
  static std::mutex m;
  return m;
}

std::vector<PluginAutoRegistrationGuard::IdFunction>& guards() {
  static std::vector<PluginAutoRegistrationGuard::IdFunction> g;
  return g;
}

}  // namespace

PluginAutoRegistrationGuard::PluginAutoRegistrationGuard(IdFunction id) : m_id(id) {
  std::lock_guard<std::mutex> lock(guardMutex());
  guards().push_back(m_id);
}

PluginAutoRegistrationGuard::~PluginAutoRegistrationGuard() {
  std::lock_guard<std::mutex> lock(guardMutex());
  auto& g = guards();
  // Only the first equal pointer is removed; two guards sharing one function leave one entry
  // behind.
  auto it = std::find(g.begin(), g.end(), m_id);
  if (it != g.end()) g.erase(it);
}

std::vector<std::string> PluginAutoRegistrationGuard::loadedIds() {
  std::lock_guard<std::mutex> lock(guardMutex());
  std::vector<std::string> out;
  // Each function is called under the lock, while its guard's entry is still recorded.
  for (auto id : guards()) out.emplace_back(id());
  return out;
}

}  // namespace Valdoran
