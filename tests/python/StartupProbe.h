#pragma once

#include "tests/support/EnvironmentGuard.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::Test {

/// A folder of its own in the temporary directory, removed with the object.
class TemporaryFolder {
 public:
  TemporaryFolder();
  ~TemporaryFolder();
  TemporaryFolder(TemporaryFolder const&) = delete;
  TemporaryFolder& operator=(TemporaryFolder const&) = delete;
  std::string const& path() const { return m_path; }
  /// Writes `text` into the file `name` inside the folder and returns its path.
  std::string write(std::string const& name, std::string const& text, bool executable = false) const;

 private:
  std::string m_path;
};

/// What the start-up probe reported.
struct ProbeResult {
  struct LogLine {
    int level;
    std::string category;
    std::string message;
  };
  std::vector<std::string> lines;
  std::vector<LogLine> logs;

  /// The text after "KEY " of the first line that starts with it.
  std::optional<std::string> value(std::string const& key) const;
  std::vector<std::string> values(std::string const& key) const;
  bool logged(int level, std::string const& text, std::string const& category = "Python") const;
  std::size_t logCount(int level) const;
  /// The entries of one category (the plugin's own: "Python").
  std::vector<LogLine> logsIn(std::string const& category = "Python") const;
};

/// Runs the probe with the current environment and the given commands.
ProbeResult runProbe(std::vector<std::string> const& commands);

/// Paths of the built helpers.
std::string stubLibrary(std::string const& fileName);
/// The project's virtual environment when it exists.
std::optional<std::string> projectVirtualEnvironment();
/// Debian's Python executable and its shared library.
std::string systemPythonExecutable();
std::string systemPythonLibrary();

}  // namespace Valdoran::Test
