/*
 * Decides from a path's extension whether the algorithm handles the file.
 */
#include "IoAlgorithm.h"

#include <algorithm>
#include <cctype>

namespace Valdoran {

bool IoAlgorithm::canLoad(std::string const& path) const {
  auto dot = path.find_last_of('.');
  auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder's name, so "a.d/file" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string extension = path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Only lowercase entries can match, since the extension was lowercased.
  auto supported = supportedFileExtensions();
  return std::find(supported.begin(), supported.end(), extension) != supported.end();
}

}  // namespace Valdoran
