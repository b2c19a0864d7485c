/*
 * Forwards a plugin's three factories to the registry from FactoryRegistry::get(), moving
 * ownership of each into it.
 */
#include "ValdoranLibPlugin.h"

#include "host/algorithm/FactoryRegistry.h"

namespace Valdoran {

void ValdoranLibPlugin::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
                                          std::unique_ptr<AlgorithmControllerFactory> controllers,
                                          std::unique_ptr<DataAnnotationFactory> annotations) {
  FactoryRegistry::get().registerFactories(std::move(algorithms), std::move(controllers), std::move(annotations));
}

}  // namespace Valdoran
