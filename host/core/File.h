#pragma once

#include "Path.h"

#include <cstddef>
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
  /// Largest file that `readText` reads unless told otherwise.
  static constexpr std::size_t MaxReadSize = std::size_t(64) << 20;

  /// The content of the file when it is a regular file (a link to one
  /// counts) of at most `maxSize` bytes. Anything else gives nothing, and
  /// `error`, when given, says why: a directory, a FIFO or a device (never
  /// waited for, never read), a larger file, or one that cannot be opened.
  std::optional<std::string> readText(std::size_t maxSize = MaxReadSize, std::string* error = nullptr) const;
  /// The content of the file open at `fd` (opened non-blocking), read from
  /// where it stands, under the same rules as `readText`.
  static std::optional<std::string> readOpen(int fd, std::size_t maxSize, std::string* error = nullptr);
  bool remove() const;

 private:
  Path m_path;
};

}  // namespace Valdoran::Filesystem
