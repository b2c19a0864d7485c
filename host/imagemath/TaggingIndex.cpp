/*
 * Hashes a naming-table key for unordered containers; keys that compare equal have equal address
 * and type, so they hash alike.
 */
#include "TaggingIndex.h"

#include <cstdint>

namespace Valdoran::ImageMath::internal {

std::size_t TaggingIndex::hash() const {
  auto const seed = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  // Without a type the address bits are the hash itself.
  if (!type) return static_cast<std::size_t>(seed);
  constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ull;
  std::uint64_t k = std::hash<std::type_index>()(*type);
  k *= kMul;
  k ^= k >> 47;
  k *= kMul;
  // The address only seeds the mix; the type's hash is scrambled first.
  std::uint64_t h = seed ^ k;
  h *= kMul;
  h += 0xe6546b64ull;
  return static_cast<std::size_t>(h);
}

}  // namespace Valdoran::ImageMath::internal
