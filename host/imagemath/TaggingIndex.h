#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <typeindex>

namespace Valdoran::ImageMath::internal {

/// Key of the naming table of a shader naming pass: the address of the value
/// that receives a name, optionally qualified by a type (scalars use none).
struct TaggingIndex {
  void const* address = nullptr;
  std::optional<std::type_index> type;

  bool operator==(TaggingIndex const& other) const { return address == other.address && type == other.type; }
  bool operator!=(TaggingIndex const& other) const { return !(*this == other); }

  /// Without a type the address itself; with a type the address combined with
  /// the type's hash by a 64-bit multiply-xor step.
  std::size_t hash() const;
};

}  // namespace Valdoran::ImageMath::internal

template <>
struct std::hash<Valdoran::ImageMath::internal::TaggingIndex> {
  std::size_t operator()(Valdoran::ImageMath::internal::TaggingIndex const& index) const { return index.hash(); }
};
