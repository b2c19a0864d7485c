/*
 * Keeps one process-wide table of identifier and creator pairs behind a mutex. Registering an
 * existing identifier replaces its creator in place, so that identifier keeps its position in
 * ids().
 */
#include "DataComponentFactory.h"

namespace Valdoran {

DataComponentFactory& DataComponentFactory::get() {
  static DataComponentFactory factory;
  return factory;
}

void DataComponentFactory::registerComponent(std::string const& id, Creator creator) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& entry : m_creators) {
    if (entry.first == id) {
      entry.second = std::move(creator);
      return;
    }
  }
  m_creators.emplace_back(id, std::move(creator));
}

std::unique_ptr<DataComponentBase> DataComponentFactory::create(std::string const& id) const {
  // The creator is copied out under the lock and called after the lock is released, so a creator
  // that uses the factory itself does not block on the mutex.
  Creator creator;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto const& entry : m_creators)
      if (entry.first == id) creator = entry.second;
  }
  return creator ? creator() : nullptr;
}

bool DataComponentFactory::isRegistered(std::string const& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto const& entry : m_creators)
    if (entry.first == id) return true;
  return false;
}

std::vector<std::string> DataComponentFactory::ids() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (auto const& entry : m_creators) out.push_back(entry.first);
  return out;
}

}  // namespace Valdoran
