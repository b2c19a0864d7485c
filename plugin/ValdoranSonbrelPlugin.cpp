#include "ValdoranSonbrelPlugin.h"

#include "Repository_ValdoranSonbrelPlugin.h"
#include "SonbrelAlgorithmFactory.h"
#include "SonbrelControllerFactory.h"

#include "host/algorithm/AlgorithmControllerFactory.h"
#include "host/core/DataComponentFactory.h"
#include "host/core/ResourceSystem.h"

namespace Valdoran::US {
namespace {

char const* const kPluginId = "Valdoran.Sonbrel";

}  // namespace

ValdoranSonbrelPlugin::ValdoranSonbrelPlugin() = default;

// Deleting the repository removes it from the resource system.
ValdoranSonbrelPlugin::~ValdoranSonbrelPlugin() = default;

char const* ValdoranSonbrelPlugin::id() { return kPluginId; }

std::string ValdoranSonbrelPlugin::author() const { return "Valdoran ultrasound team"; }

std::string ValdoranSonbrelPlugin::description() const {
  return "Plugin for the acquisition, processing and representation of low level ultrasound data";
}

std::vector<std::string> ValdoranSonbrelPlugin::dependencies() const { return {"Valdoran.US", "Valdoran.Stream"}; }

int ValdoranSonbrelPlugin::init() {
  auto controllers = std::make_unique<SonbrelControllerFactory>();
  auto algorithms = std::make_unique<SonbrelAlgorithmFactory>();
  registerFactories(std::move(algorithms), std::move(controllers), nullptr);

  // The previous repository (if init runs twice) goes only after the new one
  // is in place.
  auto previous = std::move(m_repository);
  m_repository = std::make_unique<Repository_ValdoranSonbrelPlugin>();
  previous.reset();
  Resource::addRepository(m_repository.get());

  registerDataComponents();
  return 0;
}

void ValdoranSonbrelPlugin::registerDataComponents() {
  // Creators are registered as the acquisition model's classes are added.
}

}  // namespace Valdoran::US
