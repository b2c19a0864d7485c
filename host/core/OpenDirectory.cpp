/*
 * Implements descriptor-relative directory work: a directory is opened once by path, and every
 * later listing, status, child open, read and removal names an entry relative to that descriptor
 * with link following off. Errors come back through an optional message and errno, which
 * `setError` leaves at the failing call's code so callers can still test for ENOENT. Removal
 * recurses through child `OpenDirectory` objects, each closing its descriptor on destruction, with
 * a depth limit, and entries that vanish meanwhile count as removed.
 */
#include "OpenDirectory.h"

#include "File.h"
#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Valdoran::Filesystem {
namespace {

/// Flags of every directory opened below another: never through a link.
constexpr int kChildDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/// Says why in `error`, when given; errno stays as it was, for the caller.
void setError(std::string* error, std::string const& where, int code) {
  if (error) *error = where + ": " + std::strerror(code);
  // Set again because building the message may change errno.
  errno = code;
}

}  // namespace

std::optional<OpenDirectory> OpenDirectory::open(Path const& path, std::string* error) {
  int const fd = ::open(path.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, path.string(), errno);
    return std::nullopt;
  }
  return OpenDirectory(fd, path);
}

OpenDirectory::OpenDirectory(OpenDirectory&& other) noexcept : m_fd(other.m_fd), m_path(std::move(other.m_path)) {
  // The moved-from object must not close the descriptor it handed over.
  other.m_fd = -1;
}

OpenDirectory& OpenDirectory::operator=(OpenDirectory&& other) noexcept {
  if (this != &other) {
    if (m_fd >= 0) close(m_fd);
    m_fd = other.m_fd;
    m_path = std::move(other.m_path);
    other.m_fd = -1;
  }
  return *this;
}

OpenDirectory::~OpenDirectory() {
  if (m_fd >= 0) close(m_fd);
}

std::optional<std::vector<std::string>> OpenDirectory::entryNames(std::string* error) const {
  // fdopendir takes over the descriptor it is given: hand it a copy, read
  // from the start whatever an earlier listing left.
  int const copy = dup(m_fd);
  DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!dir) {
    setError(error, m_path.string(), errno);
    // fdopendir failed, so the copy was not taken over and must be closed here; on success
    // closedir below closes it and `m_fd` stays open.
    if (copy >= 0) close(copy);
    return std::nullopt;
  }
  rewinddir(dir);
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

OpenDirectory::EntryStatus OpenDirectory::status(std::string const& name) const {
  struct stat info {};
  // Any failure, a vanished entry included, reads as Missing with time 0; with AT_SYMLINK_NOFOLLOW
  // a link matches neither test below and becomes Other.
  if (fstatat(m_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  EntryStatus status;
  status.kind = S_ISREG(info.st_mode) ? Kind::File : S_ISDIR(info.st_mode) ? Kind::Directory : Kind::Other;
  status.modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
  return status;
}

std::optional<OpenDirectory> OpenDirectory::openDirectory(std::string const& name, std::string* error) const {
  // O_NOFOLLOW makes openat fail with ELOOP on a link, and O_DIRECTORY with ENOTDIR on anything
  // but a directory.
  int const fd = openat(m_fd, name.c_str(), kChildDirectoryFlags);
  if (fd < 0) {
    setError(error, (m_path / name).string(), errno);
    return std::nullopt;
  }
  return OpenDirectory(fd, m_path / name);
}

bool OpenDirectory::createDirectory(std::string const& name, mode_t mode) const {
  return mkdirat(m_fd, name.c_str(), mode) == 0;
}

std::optional<std::string> OpenDirectory::readFile(std::string const& name, std::size_t maxSize,
                                                   std::string* error) const {
  // Non-blocking, so that opening a FIFO returns at once; it is refused then.
  FileDescriptor file{openat(m_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW)};
  if (file.fd < 0) {
    setError(error, (m_path / name).string(), errno);
    return std::nullopt;
  }
  return File::readOpen(file.fd, maxSize, error);
}

bool OpenDirectory::removeFile(std::string const& name, std::string* error) const {
  // ENOENT counts as success; errno is only read when unlinkat failed.
  if (unlinkat(m_fd, name.c_str(), 0) == 0 || errno == ENOENT) return true;
  setError(error, (m_path / name).string(), errno);
  return false;
}

bool OpenDirectory::removeTree(std::string const& name, std::string* error) const {
  if (status(name).kind != Kind::Directory) return removeFile(name, error);
  std::string reason;
  std::optional<OpenDirectory> child = openDirectory(name, &reason);
  if (!child) {
    // The child vanished after its status was read; setError left errno at openat's code, so this
    // test sees it.
    if (errno == ENOENT) return true;
    if (error) *error = reason;
    return false;
  }
  // Starts at depth 1: for name/a/b, the contents of name are walked at 1, of a at 2 and of b at
  // 3, so up to MaxRemoveDepth levels are walked.
  if (!child->removeContents(1, reason)) {
    if (error) *error = reason;
    return false;
  }
  if (unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) return true;
  setError(error, (m_path / name).string(), errno);
  return false;
}

bool OpenDirectory::removeContents(std::string* error) const {
  std::string reason;
  if (removeContents(1, reason)) return true;
  if (error) *error = reason;
  return false;
}

bool OpenDirectory::removeContents(int depth, std::string& error) const {
  if (depth > MaxRemoveDepth) {
    error = m_path.string() + " nests deeper than " + std::to_string(MaxRemoveDepth) + " levels";
    return false;
  }
  // Keeps going after a failure so that as much as possible is removed; `error` then holds the
  // last reason met.
  auto names = entryNames(&error);
  if (!names) return false;
  bool removedAll = true;
  for (auto const& name : *names) {
    // Entries that vanish meanwhile (another process cleaning up) are no error.
    if (status(name).kind != Kind::Directory) {
      if (!removeFile(name, &error)) removedAll = false;
      continue;
    }
    std::optional<OpenDirectory> child = openDirectory(name, &error);
    if (!child) {
      // Any other failure, such as an entry swapped for a link after its status was read, leaves
      // it in place and counts.
      if (errno != ENOENT) removedAll = false;
      continue;
    }
    if (!child->removeContents(depth + 1, error)) {
      removedAll = false;
      continue;
    }
    if (unlinkat(m_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      setError(&error, (m_path / name).string(), errno);
      removedAll = false;
    }
  }
  return removedAll;
}

}  // namespace Valdoran::Filesystem
