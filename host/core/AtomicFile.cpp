#include "AtomicFile.h"

#include "Filesystem.h"
#include "OpenDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace Valdoran::Filesystem {
namespace {

/// Fresh names tried before giving up: each is random, so a clash means
/// that somebody is filling the folder on purpose.
constexpr int kTemporaryNameAttempts = 100;

/// Times the new file tries to take a name that keeps going and coming
/// between an exchange and a rename that must not replace anything.
constexpr int kPlacementAttempts = 100;

/// Whether renameat2 failed on its flags, which the file system (or the
/// kernel) does not offer, rather than on the rename itself.
bool flagsRefused(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EXDEV; }

}  // namespace

AtomicFile::AtomicFile(Path target, mode_t permissions, Replace replace)
    : m_target(std::move(target)), m_replace(replace) {
  std::filesystem::path const path(m_target.string());
  m_name = path.filename().string();
  std::string const parent = path.has_parent_path() ? path.parent_path().string() : ".";
  m_folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0 || m_name.empty()) {
    fail("cannot create a temporary file beside " + m_target.string() + ": " +
         (m_name.empty() ? std::string("no file name") : std::strerror(errno)));
    return;
  }
  create(permissions);
}

AtomicFile::AtomicFile(OpenDirectory const& folder, std::string name, mode_t permissions, Replace replace)
    : m_target(folder.path() / name), m_name(std::move(name)), m_replace(replace) {
  m_folder = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) {
    fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(errno));
    return;
  }
  create(permissions);
}

void AtomicFile::create(mode_t permissions) {
  // O_EXCL with O_NOFOLLOW: an existing entry of the name, a link included,
  // makes it pick another name, never write through it. The mode asked for
  // loses the umask's bits, as for any new file.
  int code = EEXIST;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && code == EEXIST; ++attempt) {
    std::string const name = randomPath(Path(m_name + ".tmp-%%%%%%%%%%%%")).string();
    m_fd = openat(m_folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (m_fd >= 0) {
      m_temporary = name;
      struct stat info {};
      if (fstat(m_fd, &info) == 0) m_identity = {info.st_dev, info.st_ino};
      return;
    }
    code = errno;
  }
  fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(code));
}

AtomicFile::~AtomicFile() {
  discard();
  if (m_folder >= 0) close(m_folder);
}

void AtomicFile::fail(std::string what) {
  m_failed = true;
  m_error = std::move(what);
}

void AtomicFile::discard() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) unlinkat(m_folder, m_temporary.c_str(), 0);
  m_temporary.clear();
}

bool AtomicFile::write(void const* data, std::size_t size) {
  if (m_failed) return false;
  auto const* bytes = static_cast<char const*>(data);
  while (size > 0) {
    ssize_t n = ::write(m_fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool AtomicFile::mayReplaceTarget() {
  if (m_replace == Replace::Anything) return true;
  struct stat info {};
  if (fstatat(m_folder, m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  fail(m_target.string() + " is " + entryKind(info.st_mode) + ", not a regular file; it is not replaced");
  return false;
}

bool AtomicFile::renameOverTarget() {
  if (renameat(m_folder, m_temporary.c_str(), m_folder, m_name.c_str()) == 0) return true;
  fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
  return false;
}

bool AtomicFile::placeOverRegularFile() {
  // The look in `mayReplaceTarget` came before the rename, and something
  // else may have taken the name since. Here each step is one of the file
  // system's own: the new file either exchanges places with what is at the
  // name, which is then looked at where the new file was, or takes a name
  // that nothing has.
  for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
    if (renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) == 0)
      return keepRegularFileSwappedOut();
    int code = errno;
    if (code == ENOENT) {
      if (renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_NOREPLACE) == 0) return true;
      code = errno;
      // Something took the name after the exchange found none.
      if (code == EEXIST) continue;
    }
    // Where the file system offers neither, the look just made has to do.
    if (flagsRefused(code)) return renameOverTarget();
    fail("cannot write " + m_target.string() + ": " + std::strerror(code));
    return false;
  }
  fail("cannot write " + m_target.string() + ": something else keeps taking its name");
  return false;
}

bool AtomicFile::keepRegularFileSwappedOut() {
  // The temporary name now holds what had the target's name.
  struct stat info {};
  bool const looked = fstatat(m_folder, m_temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (looked && S_ISREG(info.st_mode)) {
    // The old file goes, as a rename over it would have removed it.
    unlinkat(m_folder, m_temporary.c_str(), 0);
    return true;
  }
  if (!looked && errno == ENOENT) return true;  // whoever put it there took it away again
  std::string const what = looked ? entryKind(info.st_mode) : "something that cannot be looked at";
  std::string const refused = m_target.string() + " is " + what + ", not a regular file; it is not replaced";
  std::string const temporaryPath = (m_target.parentPath() / m_temporary).string();
  if (renameat2(m_folder, m_temporary.c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) != 0) {
    // Neither entry is removed: the one that had the name stays under the
    // temporary one.
    fail(refused + ", but it could not be put back (" + std::strerror(errno) + ") and is at " + temporaryPath);
    m_temporary.clear();
    return false;
  }
  if (!temporaryNameHoldsNewFile()) {
    // Something else took the target's name between the two exchanges and
    // is now under the temporary name; it is left there, not removed.
    fail(refused + " (what took its name meanwhile is at " + temporaryPath + ")");
    m_temporary.clear();
    return false;
  }
  fail(refused);
  return false;
}

bool AtomicFile::temporaryNameHoldsNewFile() const {
  struct stat info {};
  return fstatat(m_folder, m_temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         std::make_pair(info.st_dev, info.st_ino) == m_identity;
}

bool AtomicFile::commit() {
  if (m_failed) {
    discard();
    return false;
  }
  // Flushed before the rename: a crash afterwards must not leave an empty
  // file where the old one was, and errors that only the flush or the close
  // report (a full disk, a quota) keep the old file.
  // (EINVAL: a file system that has nothing to flush.)
  bool const flushed = fsync(m_fd) == 0 || errno == EINVAL;
  int const flushError = errno;
  int const fd = m_fd;
  m_fd = -1;
  bool const closed = close(fd) == 0;
  if (!flushed || !closed) {
    fail("cannot write " + m_target.string() + ": " + std::strerror(flushed ? errno : flushError));
    discard();
    return false;
  }
  if (!mayReplaceTarget()) {
    discard();
    return false;
  }
  if (m_replacing) m_replacing();
  bool const placed = m_replace == Replace::Anything ? renameOverTarget() : placeOverRegularFile();
  if (!placed) {
    discard();
    return false;
  }
  m_temporary.clear();
  // Nothing more can be written or committed.
  m_failed = true;
  m_error.clear();
  return true;
}

}  // namespace Valdoran::Filesystem
