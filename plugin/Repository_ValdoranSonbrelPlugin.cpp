/*
 * Serves the plugin's embedded resources to the resource system. The constructor groups the stored
 * byte chunks by name and builds a 32-byte key. Each query joins one name's chunks into a single
 * buffer and deciphers it with MonoCypher. A failed decryption is logged and answered as if the
 * name were missing.
 */
#include "Repository_ValdoranSonbrelPlugin.h"

#include "host/core/Log.h"
#include "host/core/MonoCypher.h"
#include "host/core/ResourceSystem.h"

#include <algorithm>
#include <cstring>

namespace Valdoran::SonbrelResources {
extern const std::uint64_t kKeyParts[4];
extern const EmbeddedResource kResources[];
extern const std::size_t kResourceCount;
}  // namespace Valdoran::SonbrelResources

namespace Valdoran {

Repository_ValdoranSonbrelPlugin::Repository_ValdoranSonbrelPlugin()
    : Repository_ValdoranSonbrelPlugin(SonbrelResources::kResources, SonbrelResources::kResourceCount,
                                       SonbrelResources::kKeyParts) {}

Repository_ValdoranSonbrelPlugin::Repository_ValdoranSonbrelPlugin(EmbeddedResource const* resources,
                                                                   std::size_t count,
                                                                   std::uint64_t const (&keyParts)[4]) {
  // Entries that share a name are appended in table order, so one resource can be stored as
  // several chunks that query later joins.
  for (std::size_t i = 0; i < count; ++i)
    m_resources[resources[i].name].push_back(ByteBufferView(resources[i].data, resources[i].size));
  // The key is put together at run time from four words, one after the other.
  for (int part = 0; part < 4; ++part) {
    std::uint64_t word = keyParts[part];
    // Each word is split least significant byte first: byte b of part p goes to index p*8+b, so
    // part 1, byte 0 lands at index 8.
    for (int b = 0; b < 8; ++b) m_key[part * 8 + b] = static_cast<unsigned char>(word >> (8 * b));
  }
}

Repository_ValdoranSonbrelPlugin::~Repository_ValdoranSonbrelPlugin() {
  // Unreachable first, so that no query of the resource system runs on
  // members that are going.
  Resource::removeRepository(this);
  m_resources.clear();
}

std::string Repository_ValdoranSonbrelPlugin::name() const { return "ValdoranSonbrelPlugin"; }

bool Repository_ValdoranSonbrelPlugin::contains(std::string_view name) const {
  // The view is turned into a std::string because the map is keyed by std::string.
  return m_resources.find(std::string(name)) != m_resources.end();
}

std::vector<std::string> Repository_ValdoranSonbrelPlugin::resourceNames() const {
  std::vector<std::string> names;
  for (auto const& entry : m_resources) names.push_back(entry.first);
  // Sorted because the unordered map's iteration order is unspecified.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<ByteBuffer> Repository_ValdoranSonbrelPlugin::query(std::string_view name) const {
  auto it = m_resources.find(std::string(name));
  if (it == m_resources.end()) return std::nullopt;

  ByteBuffer joined;
  auto const& chunks = it->second;
  // With one chunk, that chunk is copied whole. With several, the sizes are summed and the chunks
  // placed back to back: sizes 3 and 5 give an 8-byte buffer with the second chunk at offset 3.
  if (chunks.size() == 1) {
    joined = chunks.front().copy();
  } else {
    std::size_t total = 0;
    for (auto const& chunk : chunks) total += chunk.size();
    joined = ByteBuffer(total);
    std::size_t offset = 0;
    for (auto const& chunk : chunks) {
      // memcpy is skipped for an empty chunk; the offset still advances by zero.
      if (chunk.size()) std::memcpy(joined.data() + offset, chunk.data(), chunk.size());
      offset += chunk.size();
    }
  }

  // The deciphered buffer is returned directly when decrypt yields one.
  if (auto plain = Cryptography::MonoCypher::decrypt(joined, m_key)) return plain;
  VALDORAN_LOG(Log::Error, "Core.Resource.Repository",
               "Error during decryption of resource " << name << " from repository " << this->name());
  return std::nullopt;
}

}  // namespace Valdoran
