#pragma once

#include "OpenDirectory.h"
#include "Path.h"

#include <string>
#include <vector>

namespace Valdoran::Filesystem {

/// A directory of the file system.
class Directory {
 public:
  /// Orders of `scan`.
  enum Sort : int { Unsorted = 0, ByName = 1 };

  explicit Directory(Path path) : m_path(std::move(path)) {}

  Path const& path() const { return m_path; }
  /// The directory's full path (the form that identifies it to other code).
  std::string name() const { return m_path.string(); }
  bool exists() const;
  Directory parentDirectory() const { return Directory(m_path.parentPath()); }
  /// True when an entry of that name is in the directory.
  bool contains(std::string const& entryName) const;
  /// Absolute paths of the entries whose names match the wildcard `filter`
  /// ("*" and "?"; empty for all), in the given order. Empty when the
  /// directory cannot be read.
  std::vector<std::string> scan(std::string const& filter = {}, int sort = ByName) const;

  /// Deepest nesting below the directory that `removeRecursive` walks.
  static constexpr int MaxRemoveDepth = OpenDirectory::MaxRemoveDepth;
  /// Removes the directory with everything in it. Links are never followed:
  /// a link found anywhere, the path itself included, is removed as a link,
  /// so that nothing outside the tree is touched. Entries that vanish
  /// meanwhile (another process cleaning up) are no error. True when
  /// nothing is left at the path, or nothing was there; false when something
  /// could not be removed or the tree nests deeper than `MaxRemoveDepth`
  /// (then `error`, when given, says why).
  bool removeRecursive(std::string* error = nullptr) const;

 private:
  Path m_path;
};

}  // namespace Valdoran::Filesystem
