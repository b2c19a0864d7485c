#pragma once

#include "Path.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::Filesystem {

/// A directory held open by its descriptor. Everything it does names an
/// entry directly inside it and works relative to the descriptor (openat,
/// fstatat, mkdirat, unlinkat; `AtomicFile` adds renameat), never through a
/// path string, and never follows a link at that name. A folder that is
/// renamed, or swapped for a link, after it was opened and checked cannot
/// lead a read, a write or a removal elsewhere: the work stays in the
/// directory that was checked.
class OpenDirectory {
 public:
  /// What an entry is by its own status: a link is `Other`, whatever it
  /// points to.
  enum class Kind { Missing, File, Directory, Other };
  struct EntryStatus {
    Kind kind = Kind::Missing;
    /// Last modification, whole seconds since the system clock's epoch.
    std::int64_t modified = 0;
  };

  /// Deepest nesting below the directory that `removeTree` walks.
  static constexpr int MaxRemoveDepth = 256;

  /// Opens the directory at `path`. Links along the path, its last
  /// component included, are followed: the caller trusts the path. Nothing
  /// when it cannot be opened (then `error`, when given, says why).
  static std::optional<OpenDirectory> open(Path const& path, std::string* error = nullptr);

  OpenDirectory(OpenDirectory&& other) noexcept;
  OpenDirectory& operator=(OpenDirectory&& other) noexcept;
  OpenDirectory(OpenDirectory const&) = delete;
  OpenDirectory& operator=(OpenDirectory const&) = delete;
  ~OpenDirectory();

  int descriptor() const { return m_fd; }
  /// Where it was opened; for messages only, never to reach it again.
  Path const& path() const { return m_path; }

  /// The names of its entries ("." and ".." left out); nothing when it
  /// cannot be read.
  std::optional<std::vector<std::string>> entryNames(std::string* error = nullptr) const;
  EntryStatus status(std::string const& name) const;

  /// The directory `name` in it, never reached through a link.
  std::optional<OpenDirectory> openDirectory(std::string const& name, std::string* error = nullptr) const;
  /// Creates the directory `name` in it; false (with errno kept) when it
  /// could not, also when something is there already.
  bool createDirectory(std::string const& name, mode_t mode) const;

  /// The content of `name` when it is a regular file (not a link) of at most
  /// `maxSize` bytes; see `File::readOpen` for what else gives nothing.
  std::optional<std::string> readFile(std::string const& name, std::size_t maxSize,
                                      std::string* error = nullptr) const;
  /// Removes the file or link `name`. True when nothing is left there, also
  /// when nothing was.
  bool removeFile(std::string const& name, std::string* error = nullptr) const;
  /// Removes `name` with everything in it; a link anywhere is removed as a
  /// link, never followed. True when nothing is left there, also when
  /// nothing was; false when something could not be removed or the tree
  /// nests deeper than `MaxRemoveDepth`.
  bool removeTree(std::string const& name, std::string* error = nullptr) const;
  /// Removes everything in the directory itself (it stays), as `removeTree`.
  bool removeContents(std::string* error = nullptr) const;

 private:
  OpenDirectory(int fd, Path path) : m_fd(fd), m_path(std::move(path)) {}
  bool removeContents(int depth, std::string& error) const;

  int m_fd = -1;
  Path m_path;
};

}  // namespace Valdoran::Filesystem
