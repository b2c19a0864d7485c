#include "AtomicFile.h"

#include "Filesystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Valdoran::Filesystem {

AtomicFile::AtomicFile(Path target, mode_t permissions) : m_target(std::move(target)) {
  // O_EXCL creates the name afresh (a link already there makes the open
  // fail, so it is never written through), with the mode asked for less
  // the umask, as for any new file.
  constexpr int kAttempts = 100;
  int error = EEXIST;
  for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
    std::string const name = randomPath(Path(m_target.string() + ".tmp-%%%%%%%%")).string();
    m_fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (m_fd >= 0) {
      m_temporary = name;
      return;
    }
    error = errno;
  }
  fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(error));
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::fail(std::string what) {
  m_failed = true;
  m_error = std::move(what);
}

void AtomicFile::discard() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) unlink(m_temporary.c_str());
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
  if (std::rename(m_temporary.c_str(), m_target.string().c_str()) != 0) {
    fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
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
