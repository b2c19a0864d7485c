/*
 * Tests the repository of embedded Python resources that are enciphered and compressed. The first
 * test uses the built-in table. A subclass feeds in tables made in the test by compressing with
 * zstd and enciphering with MonoCypher under a fixed key. That way each stage's failure can be
 * provoked and its log message checked. The tests also check the cap on decompressed size and that
 * concurrent queries agree.
 */
#include "python/Repository_PythonPluginResources.h"

#include "host/core/Log.h"
#include "host/core/MonoCypher.h"
#include "host/core/ZstdContext.h"
#include "tests/support/ZstdFrames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Valdoran {
namespace {

TEST(Repository_PythonPluginResources, HoldsTheLibraryLocatingScript) {
  // Capturing every level shows that lookups, misses included, log nothing.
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
  // Each query returns its own copy: equal content at a different address. Writing into one copy
  // leaves what later queries return unchanged.
  EXPECT_NE(first->data(), second->data());
  first->data()[0] = '#';
  EXPECT_EQ(repository.query("Tools/find_libpython.py"), second);
}

/// A repository over given stored bytes, as the build would make them.
class TableRepository : public Repository_PythonPluginResources {
 public:
  // Builds the repository over a table and key supplied by the caller instead of the built-in
  // ones.
  TableRepository(EmbeddedResource const* table, std::size_t count, std::uint64_t const (&key)[4])
      : Repository_PythonPluginResources(table, count, key) {}
};

constexpr std::uint64_t kKey[4] = {1, 2, 3, 4};

Cryptography::MonoCypher::Key keyBytes() {
  // Spreads the four 64-bit words into 32 bytes, lowest byte first. For example, the second word,
  // 2, becomes key[8] = 2, with key[9] to key[15] zero.
  Cryptography::MonoCypher::Key key{};
  for (int part = 0; part < 4; ++part)
    for (int b = 0; b < 8; ++b) key[part * 8 + b] = static_cast<unsigned char>(kKey[part] >> (8 * b));
  return key;
}

TEST(Repository_PythonPluginResources, DecipheredDataIsDecompressedAndDamageIsReported) {
  std::string const text = "print('hello')\n";
  ByteBuffer plain(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
  ByteBuffer good = Cryptography::MonoCypher::encrypt(Compression::zstd::Context::compress(plain), keyBytes());
  // Enciphered without compression, so deciphering succeeds and decompression must fail.
  ByteBuffer notCompressed = Cryptography::MonoCypher::encrypt(plain, keyBytes());
  ByteBuffer damaged = good;
  // Flipping one bit in the middle must make deciphering itself fail.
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

TEST(Repository_PythonPluginResources, RefusesAStoredTextThatWouldExpandBeyondAnyResource) {
  // Both runLengthFrame flags at 6 GB are refused. The limit is inclusive: exactly MaxResourceSize
  // bytes is accepted and one more byte is refused.
  std::size_t const limit = Resource::Repository::MaxResourceSize;
  struct Case {
    char const* name;
    ByteBuffer compressed;
    bool refused;
  } const cases[] = {
      {"bomb", Valdoran::Test::runLengthFrame(6'000'000'000ull, false), true},  // 180 KB that expand to 6 GB
      {"declared bomb", Valdoran::Test::runLengthFrame(6'000'000'000ull, true), true},
      {"one byte too many", Valdoran::Test::runLengthFrame(limit + 1, false), true},
      {"largest", Valdoran::Test::runLengthFrame(limit, false), false},
  };
  std::vector<ByteBuffer> stored;
  std::vector<EmbeddedResource> table;
  // All ciphertexts are made before any table entry takes a pointer into them, so no later
  // push_back on stored can move a buffer whose data was already recorded.
  for (auto const& c : cases) stored.push_back(Cryptography::MonoCypher::encrypt(c.compressed, keyBytes()));
  for (std::size_t i = 0; i < stored.size(); ++i) table.push_back({cases[i].name, stored[i].data(), stored[i].size()});
  TableRepository repository(table.data(), table.size(), kKey);

  for (auto const& c : cases) {
    Log::Capture log;
    auto text = repository.query(c.name);
    // A refused resource gives no value and names the limit in its error; the accepted one has
    // exactly limit bytes.
    EXPECT_EQ(text.has_value(), !c.refused) << c.name;
    if (c.refused) {
      EXPECT_TRUE(log.contains(Log::Error,
                               std::string("Error during decompression of resource ") + c.name +
                                   " from repository PythonPluginResources: it would expand beyond " +
                                   std::to_string(limit) + " bytes",
                               "Core.Resource.Repository"))
          << c.name;
    } else {
      ASSERT_TRUE(text) << c.name;
      EXPECT_EQ(text->size(), limit);
    }
  }
}

TEST(Repository_PythonPluginResourcesConcurrency, QueriesFromManyThreadsShareOneRepository) {
  // Eight threads run 50 queries each, 400 in all, on one const repository. Each result is
  // compared by value with the first query's result, and mismatches are counted atomically.
  Repository_PythonPluginResources const repository;
  auto const expected = repository.query("Tools/find_libpython.py");
  ASSERT_TRUE(expected);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      for (int round = 0; round < 50; ++round)
        if (repository.query("Tools/find_libpython.py") != expected) ++wrong;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Valdoran
