/*
 * Serves the Python plugin's embedded resources by name. The constructor builds a 32-byte key from
 * four 64-bit words, low byte first, and groups the embedded chunks by resource name; `query`
 * joins a name's chunks, deciphers them with that key and decompresses the result, logging and
 * returning nothing on either failure. Names are listed sorted, and the destructor removes the
 * repository from the resource system.
 */
#include "Repository_PythonPluginResources.h"

#include "host/core/Log.h"
#include "host/core/MonoCypher.h"
#include "host/core/ResourceSystem.h"

#include <algorithm>
#include <cstring>

namespace Valdoran::PythonPluginResources {
extern const std::uint64_t kKeyParts[4];
extern const EmbeddedResource kResources[];
extern const std::size_t kResourceCount;
}  // namespace Valdoran::PythonPluginResources

namespace Valdoran {
namespace {

char const* const kRepositoryCategory = "Core.Resource.Repository";

// A single chunk is copied as it is; several are copied end to end in table order, so chunks of 3
// and 5 bytes give 8 bytes with the second starting at offset 3. Empty chunks add nothing.
ByteBuffer joinChunks(std::vector<ByteBufferView> const& chunks) {
  if (chunks.size() == 1) return chunks.front().copy();
  std::size_t total = 0;
  for (auto const& chunk : chunks) total += chunk.size();
  ByteBuffer joined(total);
  std::size_t offset = 0;
  for (auto const& chunk : chunks) {
    if (chunk.size()) std::memcpy(joined.data() + offset, chunk.data(), chunk.size());
    offset += chunk.size();
  }
  return joined;
}

}  // namespace

Repository_PythonPluginResources::Repository_PythonPluginResources()
    : Repository_PythonPluginResources(PythonPluginResources::kResources, PythonPluginResources::kResourceCount,
                                       PythonPluginResources::kKeyParts) {}

Repository_PythonPluginResources::Repository_PythonPluginResources(EmbeddedResource const* resources,
                                                                   std::size_t count,
                                                                   std::uint64_t const (&keyParts)[4]) {
  // The key is put together at run time from four words.
  for (int part = 0; part < 4; ++part)
    for (int b = 0; b < 8; ++b) m_key[part * 8 + b] = static_cast<unsigned char>(keyParts[part] >> (8 * b));
  // Chunks of one name are appended in table order, the order joinChunks concatenates them; the
  // views point into the embedded bytes rather than copying them.
  for (std::size_t i = 0; i < count; ++i)
    m_resources[resources[i].name].push_back(ByteBufferView(resources[i].data, resources[i].size));
}

Repository_PythonPluginResources::~Repository_PythonPluginResources() {
  // The plugin never adds this repository to the resource system, but
  // whoever does must not have it queried while its members go.
  Resource::removeRepository(this);
}

std::string Repository_PythonPluginResources::name() const { return "PythonPluginResources"; }

bool Repository_PythonPluginResources::contains(std::string_view name) const {
  return m_resources.find(std::string(name)) != m_resources.end();
}

// Sorted because the unordered map gives no stable order.
std::vector<std::string> Repository_PythonPluginResources::resourceNames() const {
  std::vector<std::string> names;
  for (auto const& entry : m_resources) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<ByteBuffer> Repository_PythonPluginResources::query(std::string_view name) const {
  auto it = m_resources.find(std::string(name));
  if (it == m_resources.end()) return std::nullopt;
  // All chunks are joined before deciphering, so the cipher sees each resource as one message.
  auto plain = Cryptography::MonoCypher::decrypt(joinChunks(it->second), m_key);
  if (!plain) {
    VALDORAN_LOG(Log::Error, kRepositoryCategory,
                 "Error during decryption of resource " << name << " from repository " << this->name());
    return std::nullopt;
  }
  // The context serialises concurrent queries; the limit refuses a stored
  // text that would expand beyond any resource early, not after gigabytes.
  std::string reason;
  auto text = m_decompressor.decompress(*plain, MaxResourceSize, &reason);
  if (!text)
    VALDORAN_LOG(Log::Error, kRepositoryCategory,
                 "Error during decompression of resource " << name << " from repository " << this->name() << ": "
                                                           << reason);
  // A failed decompression has already been logged; its empty result is passed on as it is.
  return text;
}

}  // namespace Valdoran
