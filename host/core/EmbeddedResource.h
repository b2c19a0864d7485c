#pragma once

#include <cstddef>
#include <cstdint>

namespace Valdoran {

/// One enciphered resource compiled into a library by the resource embedder.
struct EmbeddedResource {
  char const* name;
  std::uint8_t const* data;
  std::size_t size;
};

}  // namespace Valdoran
