#include "Directory.h"

#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Valdoran::Filesystem {
namespace {

/// Names of the entries of the open directory `fd` ("." and ".." left out).
bool entryNames(int fd, std::vector<std::string>& names, std::string& error) {
  // fdopendir takes over the descriptor it is given: hand it a copy.
  int copy = dup(fd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    error = std::strerror(errno);
    if (copy >= 0) close(copy);
    return false;
  }
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return true;
}

/// Removes everything in the open directory `fd`, always relative to an
/// open descriptor and never through a link, so that a link swapped in
/// meanwhile cannot lead the removal elsewhere.
bool removeContents(int fd, std::string const& where, int depth, std::string& error) {
  if (depth > Directory::MaxRemoveDepth) {
    error = where + " nests deeper than " + std::to_string(Directory::MaxRemoveDepth) + " levels";
    return false;
  }
  std::vector<std::string> names;
  if (!entryNames(fd, names, error)) {
    error = where + ": " + error;
    return false;
  }
  bool removedAll = true;
  auto fail = [&](std::string const& name) {
    int const code = errno;
    error = where + "/" + name + ": " + std::strerror(code);
    removedAll = false;
  };
  for (auto const& name : names) {
    struct stat info {};
    if (fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) fail(name);
      continue;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) fail(name);
      continue;
    }
    FileDescriptor child{openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (child.fd < 0) {
      if (errno != ENOENT) fail(name);
      continue;
    }
    if (!removeContents(child.fd, where + "/" + name, depth + 1, error)) {
      removedAll = false;
      continue;
    }
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) fail(name);
  }
  return removedAll;
}

}  // namespace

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
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!filter.empty() && fnmatch(filter.c_str(), name.c_str(), 0) != 0) continue;
    entries.push_back(it->path().string());
  }
  if (sort == ByName) std::sort(entries.begin(), entries.end());
  return entries;
}

bool Directory::removeRecursive(std::string* error) const {
  std::string const& path = m_path.string();
  // The outcome of a failed call, kept before anything else can change errno.
  auto failed = [&](bool vanished, int code) {
    if (vanished) return true;
    if (error) *error = path + ": " + std::strerror(code);
    return false;
  };
  if (path.empty()) {
    if (error) *error = "no path";
    return false;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return failed(errno == ENOENT, errno);
  if (!S_ISDIR(info.st_mode)) {
    // A link (or anything else) in place of the directory goes itself.
    if (unlink(path.c_str()) == 0) return true;
    return failed(errno == ENOENT, errno);
  }
  FileDescriptor dir{open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) return failed(errno == ENOENT, errno);
  std::string reason;
  if (!removeContents(dir.fd, path, 1, reason)) {
    if (error) *error = reason;
    return false;
  }
  if (rmdir(path.c_str()) != 0) return failed(errno == ENOENT, errno);
  return true;
}

}  // namespace Valdoran::Filesystem
