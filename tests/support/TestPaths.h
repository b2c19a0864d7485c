#pragma once

#include <string>

namespace Valdoran::Test {

/// Folder of the built plugin libraries.
std::string pluginDirectory();
/// Full path of a built plugin library, e.g. "libValdoranSonbrelPlugin.so".
std::string pluginLibrary(std::string const& fileName);
/// The built host program.
std::string programPath();

}  // namespace Valdoran::Test
