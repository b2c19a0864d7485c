#pragma once

#include <string>
#include <vector>

namespace Valdoran::Platform {

/// The value of the environment variable, or `fallback` when it is not set.
std::string getEnvironmentVariable(std::string const& name, std::string const& fallback = {});

/// Full path of the loaded shared library called `name` (file "lib<name>.so",
/// possibly with a version suffix); empty when no such library is loaded.
std::string libraryPath(std::string const& name);

/// Runs `executable` with `arguments` as a child process, without a shell:
/// standard input is /dev/null, standard error is the host's, the host's own
/// descriptors stay closed in the child. Returns everything the child wrote to
/// standard output, after it ended; empty when it could not be started.
std::string readProcessOutput(std::string const& executable, std::vector<std::string> const& arguments);

}  // namespace Valdoran::Platform
