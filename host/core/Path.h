#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Valdoran::Filesystem {

class Directory;

/// A path in the file system, held as text (UTF-8).
class Path {
 public:
  Path() = default;
  Path(std::string path) : m_path(std::move(path)) {}
  Path(char const* path) : m_path(path ? path : "") {}

  std::string const& string() const { return m_path; }
  operator std::string const&() const { return m_path; }
  bool empty() const { return m_path.empty(); }

  /// True when something (file, directory, or the target of a link) is there.
  bool exists() const;
  /// True when the entry itself is a directory; a link, even to a
  /// directory, is not followed and gives false.
  bool isDirectory() const;
  /// True when the entry itself is a regular file; a link is not followed.
  bool isFile() const;
  /// The last modification of the entry itself (a link is not followed), in
  /// whole seconds since the epoch of the system clock; nothing when the
  /// entry cannot be examined.
  std::optional<std::int64_t> lastModified() const;
  /// The path without its last component ("" for a bare name).
  Path parentPath() const;
  /// The last component.
  std::string fileName() const;
  /// The text after the last dot of the last component, without the dot;
  /// empty when there is none ("libpython3.11.so.1" gives "1").
  std::string extension() const;
  /// The directory that holds this path.
  Directory parentDirectory() const;

  Path operator/(Path const& other) const;
  /// The path with `text` appended to its last component ("/a/b" + ".xml"
  /// is "/a/b.xml").
  Path operator+(std::string const& text) const { return Path(m_path + text); }

  bool operator==(Path const& other) const { return m_path == other.m_path; }
  bool operator!=(Path const& other) const { return m_path != other.m_path; }

 private:
  std::string m_path;
};

}  // namespace Valdoran::Filesystem
