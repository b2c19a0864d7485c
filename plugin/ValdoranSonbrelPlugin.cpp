/*
 * Implements the plugin object that the host creates. It holds fixed identity strings and an init
 * that registers the algorithm and controller factories, installs a new resource repository and
 * registers the data component classes under their stored names. m_repository owns the repository.
 * The repository's own destructor removes it from the resource system, so destroying the plugin or
 * replacing the repository detaches it.
 */
#include "ValdoranSonbrelPlugin.h"

#include "Repository_ValdoranSonbrelPlugin.h"
#include "SonbrelAlgorithmFactory.h"
#include "SonbrelControllerFactory.h"

#include "acquisition/BeamformingRois.h"
#include "acquisition/ChannelDataLayout.h"
#include "acquisition/FrameAcquisition.h"
#include "acquisition/PulseEchoEvent.h"
#include "acquisition/Transducer.h"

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

// Static, so the C entry points can return the id without a plugin instance; the result is a
// string literal that lives for the whole program.
char const* ValdoranSonbrelPlugin::id() { return kPluginId; }

std::string ValdoranSonbrelPlugin::author() const { return "Valdoran ultrasound team"; }

std::string ValdoranSonbrelPlugin::description() const {
  return "Plugin for the acquisition, processing and representation of low level ultrasound data";
}

std::vector<std::string> ValdoranSonbrelPlugin::dependencies() const { return {"Valdoran.US", "Valdoran.Stream"}; }

int ValdoranSonbrelPlugin::init() {
  auto controllers = std::make_unique<SonbrelControllerFactory>();
  auto algorithms = std::make_unique<SonbrelAlgorithmFactory>();
  // Both factories are moved into the host; nullptr is passed for the third argument.
  registerFactories(std::move(algorithms), std::move(controllers), nullptr);

  // The previous repository (if init runs twice) goes only after the new one
  // is in place.
  auto previous = std::move(m_repository);
  m_repository = std::make_unique<Repository_ValdoranSonbrelPlugin>();
  // Destroying the old repository removes it from the resource system before the new one is added,
  // so the two are never registered at the same time.
  previous.reset();
  // Added only once it is fully built, so no query reaches a repository still under construction.
  Resource::addRepository(m_repository.get());

  registerDataComponents();
  return 0;
}

void ValdoranSonbrelPlugin::registerDataComponents() {
  // The last two identifiers are older names under which the same classes
  // were stored. The factory is fetched anew for each registration.
  DataComponentFactory::get().registerComponent("ChannelDataLayout", [] {
    // Each lambda returns a new default-constructed object, upcast to the base pointer type that
    // the factory stores.
    return std::unique_ptr<DataComponentBase>(std::make_unique<ChannelDataLayout>());
  });
  DataComponentFactory::get().registerComponent("FrameAcquisition", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<FrameAcquisition>());
  });
  DataComponentFactory::get().registerComponent("PulseEchoEvent", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<PulseEchoEvent>());
  });
  DataComponentFactory::get().registerComponent("Transducer", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<Transducer>());
  });
  DataComponentFactory::get().registerComponent("BeamformingRois", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<BeamformingRois>());
  });
  // Loading the stored name PulseEchoSequence creates a FrameAcquisition, and
  // UltrafastBeamformingRois creates a BeamformingRois.
  DataComponentFactory::get().registerComponent("PulseEchoSequence", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<FrameAcquisition>());
  });
  DataComponentFactory::get().registerComponent("UltrafastBeamformingRois", [] {
    return std::unique_ptr<DataComponentBase>(std::make_unique<BeamformingRois>());
  });
}

}  // namespace Valdoran::US
