/*
 * Reads and writes whole files with POSIX calls. createExclusive makes a new owner-only file and
 * removes it again if writing fails. readText opens a descriptor, which readOpen checks with fstat
 * and then reads within a size limit.
 */
#include "File.h"

#include "FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace Valdoran::Filesystem {
namespace {

// write may take fewer bytes than asked, so the loop goes on from where it stopped. An interrupted
// call is retried, and any other failure gives false.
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

char const* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool File::writeText(std::string_view text) const {
  std::ofstream out(m_path.string(), std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return static_cast<bool>(out);
}

bool File::createExclusive(std::string_view text) const {
  // O_CREAT with O_EXCL fails when any entry exists at the path, and O_NOFOLLOW keeps a final link
  // from being followed.
  int fd = open(m_path.string().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = writeAll(fd, text);
  if (close(fd) != 0) written = false;
  // A partly written file is removed, so no truncated content stays under the name.
  if (!written) unlink(m_path.string().c_str());
  return written;
}

std::optional<std::string> File::readText(std::size_t maxSize, std::string* error) const {
  // Non-blocking, so that opening a FIFO returns at once; it is refused there.
  FileDescriptor file{open(m_path.string().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (file.fd < 0) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  return readOpen(file.fd, maxSize, error);
}

std::optional<std::string> File::readOpen(int fd, std::size_t maxSize, std::string* error) {
  auto refuse = [error](std::string reason) -> std::optional<std::string> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  struct stat info {};
  if (fstat(fd, &info) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse(std::string(kindOf(info.st_mode)) + ", not a regular file");
  std::string const tooLarge = "larger than " + std::to_string(maxSize) + " bytes";
  if (static_cast<std::size_t>(info.st_size) > maxSize) return refuse(tooLarge);

  // The size is checked again while reading: the file may grow meanwhile.
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    // EAGAIN comes from the non-blocking open and is retried.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return refuse(std::strerror(errno));
    if (n == 0) break;
    // The size is checked before appending, so exactly maxSize bytes pass and one more is refused:
    // with maxSize 100, a 100-byte file is read but a 101-byte one is not.
    if (text.size() + static_cast<std::size_t>(n) > maxSize) return refuse(tooLarge);
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool File::remove() const { return std::remove(m_path.string().c_str()) == 0; }

}  // namespace Valdoran::Filesystem
