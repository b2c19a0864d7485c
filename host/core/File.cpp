#include "File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Valdoran::Filesystem {
namespace {

bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool File::writeText(std::string_view text) const {
  std::ofstream out(m_path.string(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool File::createExclusive(std::string_view text) const {
  int fd = open(m_path.string().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = writeAll(fd, text);
  if (close(fd) != 0) written = false;
  if (!written) unlink(m_path.string().c_str());
  return written;
}

std::optional<std::string> File::readText() const {
  std::ifstream in(m_path.string(), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool File::remove() const { return std::remove(m_path.string().c_str()) == 0; }

}  // namespace Valdoran::Filesystem
