// Preloaded (LD_PRELOAD) into a program under test: its fsync of a file
// whose path holds $VALDORAN_PAUSE_AT_FSYNC says so on standard error and
// then waits for signals, never returning. The file exists then, written
// and about to be renamed into place: the moment a test interrupts.

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd) {
  char const* wanted = std::getenv("VALDORAN_PAUSE_AT_FSYNC");
  if (wanted && *wanted) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    ssize_t const length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
      path[length] = '\0';
      if (std::strstr(path, wanted)) {
        dprintf(STDERR_FILENO, "paused at fsync of %s\n", path);
        while (true) pause();
      }
    }
  }
  static auto const next = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return next(fd);
}
