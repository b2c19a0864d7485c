#include "Filesystem.h"

#include "Log.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace Valdoran::Filesystem {
namespace {

constexpr char const* kFallbackTempDirectory = "/tmp";

/// Says once per value that TMPDIR cannot serve: files meant for a chosen
/// place (a private disk, a larger one) would otherwise go to /tmp unseen.
void reportUnusableTmpdir(std::string const& value, std::string const& why) {
  static std::mutex mutex;
  static std::string reported;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (reported == value) return;
    reported = value;
  }
  VALDORAN_LOG(Log::Warning, "Filesystem",
               "TMPDIR is \"" << value << "\", which " << why << "; temporary files go to " << kFallbackTempDirectory
                              << " instead");
}

}  // namespace

Path tempDirectory() {
  char const* value = std::getenv("TMPDIR");
  if (!value || !*value) return Path(kFallbackTempDirectory);
  // Followed through links: TMPDIR is the user's own choice.
  struct stat info {};
  if (stat(value, &info) != 0) {
    reportUnusableTmpdir(value, errno == ENOENT ? "does not exist" : std::string("cannot be used: ") + std::strerror(errno));
    return Path(kFallbackTempDirectory);
  }
  if (!S_ISDIR(info.st_mode)) {
    reportUnusableTmpdir(value, "is not a directory");
    return Path(kFallbackTempDirectory);
  }
  return Path(value);
}

Path randomPath(Path const& pattern) {
  static char const digits[] = "0123456789abcdef";
  std::random_device source;
  std::string text = pattern.string();
  for (char& c : text)
    if (c == '%') c = digits[source() % 16];
  return text;
}

char const* entryKind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "an entry of an unknown kind";
}

}  // namespace Valdoran::Filesystem
