#include "AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace Valdoran::Filesystem {

AtomicFile::AtomicFile(Path target) : m_target(std::move(target)) {
  // mkostemp creates the name exclusively (an existing link there makes it
  // pick another name, never write through it) with mode 0600.
  std::vector<char> pattern(m_target.string().begin(), m_target.string().end());
  for (char c : std::string_view(".tmp-XXXXXX")) pattern.push_back(c);
  pattern.push_back('\0');
  m_fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (m_fd < 0) {
    fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(errno));
    return;
  }
  m_temporary = pattern.data();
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
      fail("cannot write " + m_temporary + ": " + std::strerror(errno));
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
  int const fd = m_fd;
  m_fd = -1;
  if (close(fd) != 0) {
    fail("cannot write " + m_temporary + ": " + std::strerror(errno));
    discard();
    return false;
  }
  if (std::rename(m_temporary.c_str(), m_target.string().c_str()) != 0) {
    fail("cannot rename " + m_temporary + " to " + m_target.string() + ": " + std::strerror(errno));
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
