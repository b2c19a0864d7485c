#pragma once

#include <string>

namespace Valdoran::Test {

/// Folder of the built plugin libraries.
std::string pluginDirectory();
/// Full path of a built plugin library, e.g. "libValdoranSonbrelPlugin.so".
std::string pluginLibrary(std::string const& fileName);
/// The built host program.
std::string programPath();
/// The tool that saves an X server's screen as a PNG (valdoran_screen_grab).
std::string screenGrabPath();
/// The library that, preloaded into a program, stops it in the fsync of a
/// file whose path holds $VALDORAN_PAUSE_AT_FSYNC, after saying "paused at
/// fsync of PATH" on standard error.
std::string pauseAtFsyncLibrary();
/// The library that, preloaded into a program, sends it a SIGINT the first
/// time it gives SIGINT a handler of the Python library's own.
std::string interruptWhenPythonTakesSigintLibrary();
/// Folder of the small plugin libraries that the plugin manager's tests load.
std::string testPluginDirectory();
/// The project's Python virtual environment (made by scripts/setup.sh; it
/// may be missing).
std::string pythonVirtualEnvironment();

}  // namespace Valdoran::Test
