#pragma once

#include "host/plugin/ValdoranLibPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace Valdoran {
class Repository_ValdoranSonbrelPlugin;
}

namespace Valdoran::US {

/// The ultrasound plugin: registers the algorithms, controllers, data
/// components and embedded resources of the acquisition model and the
/// image-formation chain.
class ValdoranSonbrelPlugin : public ValdoranLibPlugin {
 public:
  ValdoranSonbrelPlugin();
  ~ValdoranSonbrelPlugin() override;

  static char const* id();

  std::string author() const override;
  std::string description() const override;
  std::vector<std::string> dependencies() const override;
  int init() override;

  /// The plugin's resource repository; null until `init()` ran.
  Repository_ValdoranSonbrelPlugin const* repository() const { return m_repository.get(); }

 private:
  void registerDataComponents();

  std::unique_ptr<Repository_ValdoranSonbrelPlugin> m_repository;
};

}  // namespace Valdoran::US
