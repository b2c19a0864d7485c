#pragma once

#include "ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Valdoran::Resource {

/// A named collection of embedded resources. Destroying a repository removes
/// it from the resource system.
class Repository {
 public:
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
