/*
 * Tests the plugin's embedded resource repository: which names it holds, that queries hand out
 * independent buffers, and how a damaged stored entry is reported and recovered. A subclass swaps
 * in a one-entry table over bytes the test owns, sealed with a known key. The test can then change
 * those bytes between queries.
 */
#include "plugin/Repository_ValdoranSonbrelPlugin.h"

#include "host/core/Log.h"
#include "host/core/MonoCypher.h"

#include <gtest/gtest.h>

namespace Valdoran {
namespace {

TEST(Repository_ValdoranSonbrelPlugin, ContainsExactlyItsFourResources) {
  Repository_ValdoranSonbrelPlugin repo;
  EXPECT_EQ(repo.name(), "ValdoranSonbrelPlugin");
  struct Case {
    char const* name;
    bool expected;
  } cases[] = {
      {"python/SimusForSimulatedChannelDataStream.py", true},
      {"SamplingPositionMap.comp", true},
      {"ScanConversionUltrafastImagingForward.frag", true},
      {"SimulatedChannelDataAddWaveforms.comp", true},
      {"ValdoranSonbrelPlugin/ScanConversionUltrafastImagingForward.frag", false},
      {"SimusForSimulatedChannelDataStream.py", false},
      {"samplingpositionmap.comp", false},
      {"", false},
  };
  // Lookups are exact: the repository name is not a prefix, directories are not stripped, case
  // matters, and the empty name is absent.
  for (auto const& c : cases) EXPECT_EQ(repo.contains(c.name), c.expected) << c.name;
}

TEST(Repository_ValdoranSonbrelPlugin, EachQueryReturnsAnIndependentPlainBuffer) {
  Log::Capture log;
  Repository_ValdoranSonbrelPlugin repo;
  auto a = repo.query("python/SimusForSimulatedChannelDataStream.py");
  auto b = repo.query("python/SimusForSimulatedChannelDataStream.py");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // Equal contents in separate storage, so each query returns its own buffer.
  EXPECT_NE(a->data(), b->data());
  EXPECT_NE(a->toString().find("def simulate"), std::string::npos);
  a->data()[0] = '#';
  // Writing into one returned buffer leaves later queries unchanged.
  EXPECT_EQ(*repo.query("python/SimusForSimulatedChannelDataStream.py"), *b);

  EXPECT_FALSE(repo.query("missing").has_value());
  EXPECT_EQ(log.count(), 0u) << "an unknown name is not an error";
}

/// A repository over stored bytes that the test can damage and repair.
class DamageableRepository : public Repository_ValdoranSonbrelPlugin {
 public:
  // Four 64-bit words that key() packs into the cypher key.
  static constexpr std::uint64_t kKey[4] = {1, 2, 3, 4};

  // Hands the base a one-entry table over the caller's bytes, with a count of 1 and the key words.
  explicit DamageableRepository(std::vector<std::uint8_t>& stored)
      : Repository_ValdoranSonbrelPlugin(table(stored), 1, kKey) {}

  static Cryptography::MonoCypher::Key key() {
    Cryptography::MonoCypher::Key k{};
    for (int part = 0; part < 4; ++part)
      for (int b = 0; b < 8; ++b) k[part * 8 + b] = static_cast<unsigned char>(kKey[part] >> (8 * b));
    return k;
  }

 private:
  static EmbeddedResource const* table(std::vector<std::uint8_t>& stored) {
    // The entry is static because the base keeps a pointer to it past this call; it points into
    // the vector's storage, so later edits to stored reach the repository.
    static EmbeddedResource entry;
    entry = EmbeddedResource{"SamplingPositionMap.comp", stored.data(), stored.size()};
    return &entry;
  }
};

TEST(Repository_ValdoranSonbrelPlugin, DamagedResourceLogsAndALaterQueryTriesAgain) {
  std::string text = "void main() {}";
  auto sealed = Cryptography::MonoCypher::encrypt(
      ByteBufferView(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()), DamageableRepository::key());
  std::vector<std::uint8_t> stored(sealed.data(), sealed.data() + sealed.size());
  DamageableRepository repo(stored);
  ASSERT_TRUE(repo.query("SamplingPositionMap.comp"));

  Log::Capture log;
  // Flipping a middle byte makes decryption fail: the query returns nothing and exactly one error
  // is logged.
  stored[stored.size() / 2] ^= 0xFF;
  EXPECT_FALSE(repo.query("SamplingPositionMap.comp").has_value());
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, Log::Error);
  EXPECT_EQ(entries[0].category, "Core.Resource.Repository");
  EXPECT_EQ(entries[0].message,
            "Error during decryption of resource SamplingPositionMap.comp from repository ValdoranSonbrelPlugin");

  // Restoring the byte makes the next query decrypt again, so a failure is not remembered.
  stored[stored.size() / 2] ^= 0xFF;
  auto repaired = repo.query("SamplingPositionMap.comp");
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->toString(), text);
}

}  // namespace
}  // namespace Valdoran
