#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::Platform {

/// The value of the environment variable, or `fallback` when it is not set.
std::string getEnvironmentVariable(std::string const& name, std::string const& fallback = {});

/// Full path of the loaded shared library called `name` (file "lib<name>.so",
/// possibly with a version suffix); empty when no such library is loaded.
std::string libraryPath(std::string const& name);

/// Bounds of a child process run by `runProcess`; none when empty.
struct ProcessLimits {
  /// Time from the start until the child and everything it started are killed.
  std::optional<std::chrono::milliseconds> timeLimit;
  /// Bytes of standard output; a child that writes more is killed.
  std::optional<std::size_t> maxOutput;
  /// Bytes of standard error kept; the rest is read and dropped.
  std::size_t maxErrorOutput = 64 * 1024;
};

/// How a child process ended and what it wrote.
struct ProcessResult {
  /// False when it could not be started (then `startError` says why).
  bool started = false;
  std::string startError;
  /// Killed because it outlived the time limit.
  bool timedOut = false;
  /// Killed because its standard output passed the bound.
  bool outputTooLarge = false;
  /// Its exit code when it exited by itself, else -1.
  int exitCode = -1;
  /// The signal that ended it, else 0.
  int signal = 0;
  std::string output;
  std::string errorOutput;
  /// Standard error bytes that were dropped beyond the bound.
  std::size_t errorOutputDropped = 0;
};

/// Runs `executable` with `arguments` as a child process, without a shell,
/// in a process group of its own: standard input is /dev/null, the host's
/// own descriptors stay closed in the child, standard output and error are
/// read while it runs. It ends when the child has ended and its output is
/// closed; when the time limit passes or the output bound is exceeded first,
/// the whole group is killed. Processes the child left behind in its group
/// get a short grace to finish writing and are then killed too, so nothing
/// it started outlives the call (unless it left the group on purpose, and
/// then it is no longer waited for).
ProcessResult runProcess(std::string const& executable, std::vector<std::string> const& arguments,
                         ProcessLimits const& limits = {});

/// `runProcess` without limits: everything the child wrote to standard
/// output, after it ended; empty when it could not be started. What it wrote
/// to standard error goes on to the host's standard error.
std::string readProcessOutput(std::string const& executable, std::vector<std::string> const& arguments);

}  // namespace Valdoran::Platform
