#pragma once

#include "host/core/ByteBuffer.h"
#include "host/core/EmbeddedResource.h"
#include "host/core/ResourceRepository.h"
#include "host/core/ZstdContext.h"

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Valdoran {

/// The resources of the Python plugin (the library-locating script), stored
/// compressed and enciphered in the library; every query deciphers and
/// decompresses anew into a buffer owned by the caller. The key only
/// obfuscates the stored text: it ships in the same library.
class Repository_PythonPluginResources : public Resource::Repository {
 public:
  Repository_PythonPluginResources();
  ~Repository_PythonPluginResources() override;

  std::string name() const override;
  bool contains(std::string_view name) const override;
  std::optional<ByteBuffer> query(std::string_view name) const override;
  std::vector<std::string> resourceNames() const override;

 protected:
  /// A repository over another table and key (the stored bytes must outlive it).
  Repository_PythonPluginResources(EmbeddedResource const* resources, std::size_t count,
                                   std::uint64_t const (&keyParts)[4]);

 private:
  std::unordered_map<std::string, std::vector<ByteBufferView>> m_resources;
  Compression::zstd::Context m_decompressor;
  std::array<unsigned char, 32> m_key{};
};

}  // namespace Valdoran
