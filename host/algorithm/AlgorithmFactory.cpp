/*
 * Looks up and builds algorithms from the descriptors that registerAlgorithm stored, matching
 * either the full identifier or the display name. Lookups filter on the isIo flag, so plain and IO
 * algorithms are found only through their own methods. Every algorithm a descriptor builds passes
 * through finish, which stamps its factory info and then applies settings in a fixed order.
 */
#include "AlgorithmFactory.h"

namespace Valdoran {

std::string AlgorithmFactory::displayNameOf(std::string const& menuPath) {
  auto tokens = String::split(menuPath, ";");
  // Example: "Ultrasound;Advanced Scan-conversion" gives "Advanced Scan-conversion".
  return tokens.empty() ? menuPath : tokens.back();
}

bool AlgorithmFactory::isRegistered(std::string const& id) const {
  for (auto const& d : m_descriptors)
    if (d.id == id) return true;
  return false;
}

void AlgorithmFactory::logCreationFailure(std::string const& menuPath, std::exception const& e) {
  VALDORAN_LOG(Log::Error, "", "Cannot create algorithm " << menuPath << ": " << e.what());
}

std::unique_ptr<Algorithm> AlgorithmFactory::finish(std::unique_ptr<Algorithm> algorithm, std::string const& id,
                                                    std::string const& menuPath, DataList const& data,
                                                    std::optional<Properties> const& preset) {
  // Null comes from a failed or refused creation and is passed straight through.
  if (!algorithm) return nullptr;
  algorithm->setFactoryInfo({id, displayNameOf(menuPath), data});
  // Global settings are applied before the preset, so a preset's values override them.
  if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get())) io->configureFromGlobalSettings();
  if (preset) algorithm->configure(&*preset);
  return algorithm;
}

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateAlgorithm(std::string const& id, DataList const& data) const {
  auto const* d = algorithmDescriptor(id, false);
  // Lookup is by full identifier only; an id that names an IO descriptor gives null here and must
  // go through instantiateIoAlgorithm.
  return d && !d->isIo ? d->create(data) : nullptr;
}

std::unique_ptr<Algorithm> AlgorithmFactory::instantiateIoAlgorithm(std::string const& id,
                                                                    DataList const& data) const {
  auto const* d = algorithmDescriptor(id, false);
  return d && d->isIo ? d->create(data) : nullptr;
}

std::vector<AlgorithmFactory::Descriptor const*> AlgorithmFactory::compatibleDescriptors(DataList const& data) const {
  std::vector<Descriptor const*> out;
  // The returned pointers point into m_descriptors and stay valid only until another registration
  // grows the vector.
  for (auto const& d : m_descriptors)
    if (!d.isIo && d.compatible(data)) out.push_back(&d);
  return out;
}

std::vector<AlgorithmFactory::Descriptor const*> AlgorithmFactory::compatibleIoDescriptors(
    DataList const& data) const {
  std::vector<Descriptor const*> out;
  for (auto const& d : m_descriptors)
    if (d.isIo && d.compatible(data)) out.push_back(&d);
  return out;
}

std::vector<AlgorithmFactory::Descriptor const*> AlgorithmFactory::compatibleIoDescriptors(
    std::string const& /*filePath*/) const {
  return {};
}

AlgorithmFactory::Descriptor const* AlgorithmFactory::algorithmDescriptor(std::string const& name,
                                                                          bool byDisplayName) const {
  for (auto const& d : m_descriptors)
    if ((byDisplayName ? d.displayName() : d.id) == name) return &d;
  return nullptr;
}

std::vector<AlgorithmFactory::Descriptor const*> AlgorithmFactory::ioAlgorithmDescriptors() const {
  std::vector<Descriptor const*> out;
  for (auto const& d : m_descriptors)
    if (d.isIo) out.push_back(&d);
  return out;
}

std::optional<std::string> AlgorithmFactory::identifierOf(std::type_index type) const {
  // A type registered under two identifiers maps to the later one, because registerAlgorithm
  // overwrites the entry.
  auto it = m_typeMap.find(type);
  if (it == m_typeMap.end()) return std::nullopt;
  return it->second;
}

}  // namespace Valdoran
