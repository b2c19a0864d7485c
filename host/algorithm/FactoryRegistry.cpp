/*
 * Keeps the process-wide lists of algorithm, controller and annotation factories, which the
 * registry owns and one mutex guards. Registration appends under the lock. Readers take a snapshot
 * of raw pointers under the lock and then search it without holding the lock, so a search never
 * blocks registration. Searches go in registration order, starting with the host factory that the
 * constructor adds.
 */
#include "FactoryRegistry.h"

#include "AlgorithmController.h"
#include "HostAlgorithmFactory.h"

namespace Valdoran {

FactoryRegistry::FactoryRegistry() { m_algorithmFactories.push_back(std::make_unique<HostAlgorithmFactory>()); }

FactoryRegistry& FactoryRegistry::get() {
  // Function-local static: it is built once on the first call, and C++ makes that first
  // initialisation thread-safe.
  static FactoryRegistry registry;
  return registry;
}

void FactoryRegistry::registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
                                        std::unique_ptr<AlgorithmControllerFactory> controllers,
                                        std::unique_ptr<DataAnnotationFactory> annotations) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Null arguments are skipped, so one call can hand over any subset of the three kinds.
  if (algorithms) m_algorithmFactories.push_back(std::move(algorithms));
  if (controllers) m_controllerFactories.push_back(std::move(controllers));
  if (annotations) m_annotationFactories.push_back(std::move(annotations));
}

void FactoryRegistry::registerAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory) {
  registerFactories(std::move(factory), nullptr, nullptr);
}

void FactoryRegistry::registerAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory) {
  registerFactories(nullptr, std::move(factory), nullptr);
}

std::vector<AlgorithmFactory const*> FactoryRegistry::algorithmFactories() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<AlgorithmFactory const*> out;
  // The pointers stay owned by the registry and become invalid after clear.
  for (auto const& f : m_algorithmFactories) out.push_back(f.get());
  return out;
}

std::vector<AlgorithmControllerFactory const*> FactoryRegistry::controllerFactories() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<AlgorithmControllerFactory const*> out;
  for (auto const& f : m_controllerFactories) out.push_back(f.get());
  return out;
}

AlgorithmFactory const* FactoryRegistry::algorithmFactory(std::string const& name) const {
  for (auto const* f : algorithmFactories())
    if (f->name() == name) return f;
  return nullptr;
}

AlgorithmFactory::Descriptor const* FactoryRegistry::algorithmDescriptor(std::string const& name,
                                                                         bool byDisplayName) const {
  for (auto const* f : algorithmFactories())
    if (auto const* d = f->algorithmDescriptor(name, byDisplayName)) return d;
  return nullptr;
}

std::unique_ptr<AlgorithmController> FactoryRegistry::createAlgorithmController(Algorithm* algorithm) const {
  for (auto const* f : controllerFactories())
    if (auto* controller = f->create(algorithm)) return std::unique_ptr<AlgorithmController>(controller);
  return nullptr;
}

void FactoryRegistry::clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_annotationFactories.clear();
  m_controllerFactories.clear();
  m_algorithmFactories.clear();
}

}  // namespace Valdoran
