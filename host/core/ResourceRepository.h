#pragma once

#include "ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran::Resource {

/// A named collection of embedded resources. Destroying a repository removes
/// it from the resource system.
///
/// The resource system may query a repository from any thread, so `contains`
/// and `query` must be safe to call concurrently. A repository that was added
/// to the resource system calls `Resource::removeRepository(this)` first in
/// its own destructor: removal waits for queries that are running, and after
/// it none can start, so none ever sees a half-destroyed repository (the
/// base's own removal comes after the derived members are gone).
class Repository {
 public:
  /// The largest resource a repository hands out. Embedded resources are
  /// programs and scripts of some kilobytes; anything that would expand
  /// beyond this is refused before it is built.
  static constexpr std::size_t MaxResourceSize = std::size_t(16) << 20;

  Repository() = default;
  Repository(Repository const&) = delete;
  Repository& operator=(Repository const&) = delete;
  virtual ~Repository();

  virtual std::string name() const = 0;
  virtual bool contains(std::string_view name) const = 0;
  /// The resource's bytes in a buffer owned by the caller, or nothing.
  virtual std::optional<ByteBuffer> query(std::string_view name) const = 0;
  /// Names of the resources it holds, for listings; sorted.
  virtual std::vector<std::string> resourceNames() const { return {}; }
};

}  // namespace Valdoran::Resource
