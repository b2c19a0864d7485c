#include "Directory.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>

namespace Valdoran::Filesystem {

bool Directory::exists() const {
  std::error_code ec;
  return !m_path.empty() && std::filesystem::is_directory(m_path.string(), ec);
}

bool Directory::contains(std::string const& entryName) const {
  return !entryName.empty() && (m_path / entryName).exists();
}

std::vector<std::string> Directory::scan(std::string const& filter, int sort) const {
  std::vector<std::string> entries;
  std::error_code ec;
  auto base = std::filesystem::absolute(m_path.string(), ec);
  if (ec) return entries;
  for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
    auto name = it->path().filename().string();
    if (!filter.empty() && fnmatch(filter.c_str(), name.c_str(), 0) != 0) continue;
    entries.push_back(it->path().string());
  }
  if (sort == ByName) std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace Valdoran::Filesystem
