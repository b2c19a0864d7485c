#pragma once

#include "DataComponentBase.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Valdoran {

/// Recreates data components from their stored identifier. Plugins register
/// a creator per identifier; a later registration of the same identifier
/// replaces the earlier one.
class DataComponentFactory {
 public:
  using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

  static DataComponentFactory& get();

  void registerComponent(std::string const& id, Creator creator);
  /// A new default component for `id`, or null when none is registered.
  std::unique_ptr<DataComponentBase> create(std::string const& id) const;
  bool isRegistered(std::string const& id) const;
  /// Registered identifiers in registration order.
  std::vector<std::string> ids() const;

 private:
  DataComponentFactory() = default;
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, Creator>> m_creators;
};

}  // namespace Valdoran
