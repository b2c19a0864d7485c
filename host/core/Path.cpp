#include "Path.h"

#include "Directory.h"

#include <filesystem>

namespace Valdoran::Filesystem {

bool Path::exists() const {
  if (m_path.empty()) return false;
  std::error_code ec;
  return std::filesystem::exists(m_path, ec);
}

Path Path::parentPath() const { return std::filesystem::path(m_path).parent_path().string(); }

std::string Path::fileName() const { return std::filesystem::path(m_path).filename().string(); }

std::string Path::extension() const {
  auto ext = std::filesystem::path(m_path).extension().string();
  return ext.empty() ? ext : ext.substr(1);
}

Directory Path::parentDirectory() const { return Directory(parentPath()); }

Path Path::operator/(Path const& other) const {
  return (std::filesystem::path(m_path) / std::filesystem::path(other.m_path)).string();
}

}  // namespace Valdoran::Filesystem
