#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/ResourceRepository.h"

#include "host/core/EmbeddedResource.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Valdoran {

/// The plugin's embedded resources (GLSL programs and the SIMUS script),
/// stored enciphered in the library and deciphered anew on every query.
class Repository_ValdoranSonbrelPlugin : public Resource::Repository {
 public:
  Repository_ValdoranSonbrelPlugin();
  ~Repository_ValdoranSonbrelPlugin() override;

  std::string name() const override;
  bool contains(std::string_view name) const override;
  std::optional<ByteBuffer> query(std::string_view name) const override;
  std::vector<std::string> resourceNames() const override;

 protected:
  /// Builds the repository over a given table and key (the stored bytes must
  /// outlive the repository).
  Repository_ValdoranSonbrelPlugin(EmbeddedResource const* resources, std::size_t count,
                                   std::uint64_t const (&keyParts)[4]);

 private:
  std::unordered_map<std::string, std::vector<ByteBufferView>> m_resources;
  std::array<unsigned char, 32> m_key{};
};

}  // namespace Valdoran
