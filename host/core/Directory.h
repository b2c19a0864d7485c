#pragma once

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

 private:
  Path m_path;
};

}  // namespace Valdoran::Filesystem
