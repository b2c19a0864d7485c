#pragma once

#include <unistd.h>

namespace Valdoran::Filesystem {

/// An open descriptor, closed when it goes (negative: none).
struct FileDescriptor {
  int fd;
  FileDescriptor(FileDescriptor const&) = delete;
  FileDescriptor& operator=(FileDescriptor const&) = delete;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace Valdoran::Filesystem
