/*
 * Answers questions about one directory path and removes its tree. Removal opens the parent
 * through OpenDirectory and hands over only the final name, after refusing names such as "." or
 * ".." that are not entries of their own.
 */
#include "Directory.h"

#include "OpenDirectory.h"

#include <fnmatch.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

namespace Valdoran::Filesystem {

bool Directory::exists() const {
  std::error_code ec;
  return !m_path.empty() && std::filesystem::is_directory(m_path.string(), ec);
}

bool Directory::contains(std::string const& entryName) const {
  return !entryName.empty() && (m_path / entryName).exists();
}

std::vector<std::string> Directory::scan(std::string const& filter, int sort) const {
  std::vector<std::string> entries;
  std::error_code ec;
  auto base = std::filesystem::absolute(m_path.string(), ec);
  if (ec) return entries;
  // An error from absolute() returns nothing, but an error during iteration only stops it, and
  // what was gathered so far is returned, sorted.
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    // Without flags, fnmatch lets "*" match a leading dot too, so hidden entries are included.
    if (!filter.empty() && fnmatch(filter.c_str(), name.c_str(), 0) != 0) continue;
    entries.push_back(it->path().string());
  }
  // This is byte order of the full paths, not natural order.
  if (sort == ByName) std::sort(entries.begin(), entries.end());
  return entries;
}

bool Directory::removeRecursive(std::string* error) const {
  // The folder is removed as an entry of its parent, so that a link in its
  // place goes itself and everything below is reached through descriptors.
  std::filesystem::path folder = std::filesystem::path(m_path.string()).lexically_normal();
  // A trailing slash leaves no filename: "a/b/" has parent_path "a/b", so the name becomes "b".
  if (!folder.has_filename()) folder = folder.parent_path();
  std::string const name = folder.filename().string();
  if (m_path.empty() || name.empty() || name == "." || name == "..") {
    if (error) *error = m_path.empty() ? "no path" : m_path.string() + ": not a folder that can be removed";
    return false;
  }
  std::filesystem::path const parent = folder.has_parent_path() ? folder.parent_path() : ".";
  std::string reason;
  std::optional<OpenDirectory> holder = OpenDirectory::open(Path(parent.string()), &reason);
  if (!holder) {
    // Nothing there is nothing to remove.
    if (errno == ENOENT) return true;
    if (error) *error = reason;
    return false;
  }
  return holder->removeTree(name, error);
}

}  // namespace Valdoran::Filesystem
