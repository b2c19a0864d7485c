/*
 * Wraps a path held as text and answers questions about the file system entry at it. `exists`
 * follows links through `std::filesystem` and turns errors into false. The type and time queries
 * share `entryStatus`, which uses `lstat`, so a link is judged as itself. Name operations such as
 * `parentPath` and `fileName` split or join the text with `std::filesystem::path` and never touch
 * the disk.
 */
#include "Path.h"

#include "Directory.h"

#include <sys/stat.h>

#include <filesystem>

namespace Valdoran::Filesystem {

bool Path::exists() const {
  // An empty path reports false without asking the system.
  if (m_path.empty()) return false;
  std::error_code ec;
  // The `error_code` form turns errors such as a denied search permission into false instead of an
  // exception.
  return std::filesystem::exists(m_path, ec);
}

namespace {

/// The entry's own status (links not followed); false when it has none.
bool entryStatus(std::string const& path, struct stat& info) {
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool Path::isDirectory() const {
  struct stat info {};
  return entryStatus(m_path, info) && S_ISDIR(info.st_mode);
}

bool Path::isFile() const {
  struct stat info {};
  return entryStatus(m_path, info) && S_ISREG(info.st_mode);
}

std::optional<std::int64_t> Path::lastModified() const {
  struct stat info {};
  if (!entryStatus(m_path, info)) return std::nullopt;
  // Only whole seconds are kept; the nanoseconds in `tv_nsec` are dropped.
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

Path Path::parentPath() const { return std::filesystem::path(m_path).parent_path().string(); }

std::string Path::fileName() const { return std::filesystem::path(m_path).filename().string(); }

std::string Path::extension() const {
  auto ext = std::filesystem::path(m_path).extension().string();
  // `std::filesystem` keeps the dot (".so"), so the first character is cut off to give "so"; with
  // no extension the empty text is returned as is.
  return ext.empty() ? ext : ext.substr(1);
}

Directory Path::parentDirectory() const { return Directory(parentPath()); }

Path Path::operator/(Path const& other) const {
  // As with `std::filesystem::path`, an absolute `other` replaces the left side: "/a" / "/b" gives
  // "/b".
  return (std::filesystem::path(m_path) / std::filesystem::path(other.m_path)).string();
}

}  // namespace Valdoran::Filesystem
