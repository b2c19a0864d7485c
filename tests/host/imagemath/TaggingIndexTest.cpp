/*
 * Checks the hash and the equality of TaggingIndex, a key made of an address and an optional type,
 * used in unordered maps.
 */
#include "host/imagemath/TaggingIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>

namespace Valdoran::ImageMath::internal {
namespace {

TEST(TaggingIndexTest, WithoutATypeTheHashIsTheAddress) {
  int value = 0;
  TaggingIndex const index{&value, std::nullopt};
  // With no type, the hash is the address itself.
  EXPECT_EQ(index.hash(), reinterpret_cast<std::uintptr_t>(&value));
}

TEST(TaggingIndexTest, WithATypeTheAddressIsCombinedWithTheTypeHash) {
  int value = 0;
  std::type_index const type(typeid(double));
  // The expected hash is recomputed step by step. The type's hash is mixed by multiply, shift-xor
  // and multiply, xored into the address, then multiplied and offset, so any change to the mixing
  // shows here.
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
  std::uint64_t k = std::hash<std::type_index>()(type);
  k *= kMul;
  k ^= k >> 47;
  k *= kMul;
  std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&value)) ^ k;
  h *= kMul;
  h += 0xe6546b64ull;
  EXPECT_EQ(TaggingIndex({&value, type}).hash(), h);
}

TEST(TaggingIndexTest, KeysAreEqualOnlyWithTheSameAddressAndType) {
  int a = 0;
  int b = 0;
  // Four keys that differ only in address or type tag must stay four entries, and a missing type
  // is not equal to typeid(int).
  std::unordered_map<TaggingIndex, int> table;
  table[{&a, std::nullopt}] = 1;
  table[{&a, std::type_index(typeid(int))}] = 2;
  table[{&a, std::type_index(typeid(float))}] = 3;
  table[{&b, std::nullopt}] = 4;
  EXPECT_EQ(table.size(), 4u);
  EXPECT_EQ((table[{&a, std::type_index(typeid(int))}]), 2);
  EXPECT_NE((TaggingIndex{&a, std::nullopt}), (TaggingIndex{&a, std::type_index(typeid(int))}));
}

}  // namespace
}  // namespace Valdoran::ImageMath::internal
