#include "PrivateDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Valdoran::Filesystem {
namespace {

/// Closes a descriptor when it goes.
class DirectoryDescriptor {
 public:
  explicit DirectoryDescriptor(int fd = -1) : m_fd(fd) {}
  ~DirectoryDescriptor() { reset(-1); }
  DirectoryDescriptor(DirectoryDescriptor const&) = delete;
  DirectoryDescriptor& operator=(DirectoryDescriptor const&) = delete;
  int get() const { return m_fd; }
  void reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
  }

 private:
  int m_fd;
};

bool isPlainName(std::string const& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

PrivateDirectory::Result PrivateDirectory::open(Path const& base, std::vector<std::string> const& levels,
                                                bool create) {
  Result result;
  result.path = base;
  auto stop = [&](Status status, std::string reason) {
    result.status = status;
    result.reason = result.path.string() + ": " + std::move(reason);
    return result;
  };

  DirectoryDescriptor current(::open(base.string().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return stop(Status::Refused, std::strerror(errno));
  uid_t const user = geteuid();
  for (auto const& name : levels) {
    result.path = result.path / name;
    if (!isPlainName(name)) return stop(Status::Refused, "not a plain folder name");
    if (create && mkdirat(current.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
      return stop(Status::Refused, std::string("cannot be created: ") + std::strerror(errno));
    int next = openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      int const code = errno;
      if (code == ENOENT) return stop(create ? Status::Refused : Status::Missing, "does not exist");
      if (code == ELOOP || code == ENOTDIR) return stop(Status::Refused, "is a link or not a directory");
      return stop(Status::Refused, std::strerror(code));
    }
    current.reset(next);
    struct stat info {};
    if (fstat(current.get(), &info) != 0) return stop(Status::Refused, std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return stop(Status::Refused, "is not a directory");
    if (info.st_uid != user) return stop(Status::Refused, "belongs to another user");
    if ((info.st_mode & 077) != 0 && fchmod(current.get(), 0700) != 0)
      return stop(Status::Refused, std::string("cannot be made private: ") + std::strerror(errno));
  }
  result.status = Status::Ready;
  return result;
}

}  // namespace Valdoran::Filesystem
