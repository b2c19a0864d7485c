#include "Filesystem.h"

#include <filesystem>
#include <random>

namespace Valdoran::Filesystem {

Path tempDirectory() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  return ec ? Path("/tmp") : Path(dir.string());
}

Path randomPath(Path const& pattern) {
  static char const digits[] = "0123456789abcdef";
  std::random_device source;
  std::string text = pattern.string();
  for (char& c : text)
    if (c == '%') c = digits[source() % 16];
  return text;
}

}  // namespace Valdoran::Filesystem
