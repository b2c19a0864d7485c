#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace Valdoran::Test {

/// A fresh folder of its own below the system's temporary directory, made
/// with a random name so that tests running side by side never share one,
/// and removed with everything in it when the object goes.
class TemporaryFolder {
 public:
  /// `prefix` starts the folder's name, for whoever looks into the
  /// temporary directory.
  explicit TemporaryFolder(std::string const& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder " + pattern);
    m_path = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
  }
  TemporaryFolder(TemporaryFolder const&) = delete;
  TemporaryFolder& operator=(TemporaryFolder const&) = delete;

  std::string const& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace Valdoran::Test
