#pragma once

#include "AlgorithmControllerFactory.h"
#include "AlgorithmFactory.h"

#include <memory>
#include <mutex>
#include <vector>

namespace Valdoran {

/// The host's registry of algorithm and controller factories. Plugins hand
/// their factories over at start-up; the registry owns them from then on.
///
/// The host's own algorithms (`HostAlgorithmFactory`) are registered first,
/// so that a plugin's entry that shares a display name with a host algorithm
/// (a menu entry that sets up that algorithm, say) never hides it from
/// lookups by name.
class FactoryRegistry {
 public:
  static FactoryRegistry& get();

  void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms,
                         std::unique_ptr<AlgorithmControllerFactory> controllers,
                         std::unique_ptr<DataAnnotationFactory> annotations);

  /// Hands over one factory; null does nothing.
  void registerAlgorithmFactory(std::unique_ptr<AlgorithmFactory> factory);
  void registerAlgorithmControllerFactory(std::unique_ptr<AlgorithmControllerFactory> factory);

  std::vector<AlgorithmFactory const*> algorithmFactories() const;
  std::vector<AlgorithmControllerFactory const*> controllerFactories() const;
  AlgorithmFactory const* algorithmFactory(std::string const& name) const;

  /// The first descriptor, over all factories in registration order, whose
  /// full identifier (or display name when `byDisplayName`) is `name`.
  AlgorithmFactory::Descriptor const* algorithmDescriptor(std::string const& name, bool byDisplayName) const;

  /// The first controller that a factory makes for the algorithm, or null.
  std::unique_ptr<AlgorithmController> createAlgorithmController(Algorithm* algorithm) const;

  /// Drops every factory (used when the host shuts down).
  void clear();

 private:
  FactoryRegistry();
  mutable std::mutex m_mutex;
  std::vector<std::unique_ptr<AlgorithmFactory>> m_algorithmFactories;
  std::vector<std::unique_ptr<AlgorithmControllerFactory>> m_controllerFactories;
  std::vector<std::unique_ptr<DataAnnotationFactory>> m_annotationFactories;
};

}  // namespace Valdoran
