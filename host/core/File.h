#pragma once

#include "Path.h"

#include <optional>
#include <string>
#include <string_view>

namespace Valdoran::Filesystem {

/// A regular file of the file system.
class File {
 public:
  explicit File(Path path) : m_path(std::move(path)) {}

  Path const& path() const { return m_path; }
  bool exists() const { return m_path.exists(); }
  /// Replaces the file's content; false when it cannot be written.
  bool writeText(std::string_view text) const;
  /// Creates the file, readable and writable by its owner only, and writes
  /// `text`. Fails (false) when anything, a link included, is already there,
  /// so that nobody else can have prepared or redirected it.
  bool createExclusive(std::string_view text) const;
  std::optional<std::string> readText() const;
  bool remove() const;

 private:
  Path m_path;
};

}  // namespace Valdoran::Filesystem
