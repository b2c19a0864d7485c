#include "python/Repository_PythonPluginResources.h"

#include "host/core/Log.h"
#include "host/core/MonoCypher.h"
#include "host/core/ZstdContext.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

TEST(Repository_PythonPluginResources, HoldsTheLibraryLocatingScript) {
  Log::Capture log;
  Repository_PythonPluginResources repository;
  EXPECT_EQ(repository.name(), "PythonPluginResources");
  EXPECT_TRUE(repository.contains("Tools/find_libpython.py"));
  EXPECT_FALSE(repository.contains("Tools/other.py"));
  EXPECT_FALSE(repository.query("Tools/other.py").has_value());
  EXPECT_EQ(log.count(), 0u);

  auto first = repository.query("Tools/find_libpython.py");
  auto second = repository.query("Tools/find_libpython.py");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->text().find("def find_libpython"), std::string::npos);
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->data(), second->data());
  first->data()[0] = '#';
  EXPECT_EQ(repository.query("Tools/find_libpython.py"), second);
}

/// A repository over given stored bytes, as the build would make them.
class TableRepository : public Repository_PythonPluginResources {
 public:
  TableRepository(EmbeddedResource const* table, std::size_t count, std::uint64_t const (&key)[4])
      : Repository_PythonPluginResources(table, count, key) {}
};

constexpr std::uint64_t kKey[4] = {1, 2, 3, 4};

Cryptography::MonoCypher::Key keyBytes() {
  Cryptography::MonoCypher::Key key{};
  for (int part = 0; part < 4; ++part)
    for (int b = 0; b < 8; ++b) key[part * 8 + b] = static_cast<unsigned char>(kKey[part] >> (8 * b));
  return key;
}

TEST(Repository_PythonPluginResources, DecipheredDataIsDecompressedAndDamageIsReported) {
  std::string const text = "print('hello')\n";
  ByteBuffer plain(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
  ByteBuffer good = Cryptography::MonoCypher::encrypt(Compression::zstd::Context::compress(plain), keyBytes());
  ByteBuffer notCompressed = Cryptography::MonoCypher::encrypt(plain, keyBytes());
  ByteBuffer damaged = good;
  damaged.data()[damaged.size() / 2] ^= 0x40;
  EmbeddedResource table[] = {{"good", good.data(), good.size()},
                              {"damaged", damaged.data(), damaged.size()},
                              {"plain", notCompressed.data(), notCompressed.size()}};
  TableRepository repository(table, 3, kKey);

  EXPECT_EQ(repository.query("good")->toString(), text);
  Log::Capture log;
  EXPECT_FALSE(repository.query("damaged").has_value());
  EXPECT_TRUE(log.contains(Log::Error, "Error during decryption of resource damaged from repository PythonPluginResources",
                           "Core.Resource.Repository"));
  EXPECT_FALSE(repository.query("plain").has_value());
  EXPECT_TRUE(log.contains(Log::Error, "Error during decompression of resource plain", "Core.Resource.Repository"));
}

}  // namespace
}  // namespace Valdoran
