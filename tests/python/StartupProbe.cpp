/*
 * Implements helpers for the Python tests: a private temporary folder, running the probe
 * executable and sorting its output, and fixed paths to the built stubs, the project environment
 * and the system interpreter. runProbe splits the probe's output into log records and plain lines,
 * which ProbeResult then searches.
 */
#include "StartupProbe.h"

#include "host/core/Platform.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace Valdoran::Test {

TemporaryFolder::TemporaryFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "valdoran-python-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer and creates the folder. On failure the path stays
  // empty and the destructor removes nothing.
  char* made = mkdtemp(pattern.data());
  m_path = made ? made : "";
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ec;
  if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
}

std::string TemporaryFolder::write(std::string const& name, std::string const& text, bool executable) const {
  std::string path = m_path + "/" + name;
  // Parent folders are created so a name may contain subfolders. The file gets mode 0755 when
  // executable and 0644 otherwise.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

// Matches lines that begin with the key and one space. For key "a", the line "a b c" yields "b c",
// while "ab x" does not match.
std::optional<std::string> ProbeResult::value(std::string const& key) const {
  for (auto const& line : lines)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  return std::nullopt;
}

std::vector<std::string> ProbeResult::values(std::string const& key) const {
  std::vector<std::string> out;
  for (auto const& line : lines)
    if (line.rfind(key + " ", 0) == 0) out.push_back(line.substr(key.size() + 1));
  return out;
}

bool ProbeResult::logged(int level, std::string const& text, std::string const& category) const {
  for (auto const& log : logs)
    if (log.level == level && log.category == category && log.message.find(text) != std::string::npos) return true;
  return false;
}

std::size_t ProbeResult::logCount(int level) const {
  std::size_t n = 0;
  for (auto const& log : logs) n += log.level == level;
  return n;
}

std::vector<ProbeResult::LogLine> ProbeResult::logsIn(std::string const& category) const {
  std::vector<LogLine> out;
  for (auto const& log : logs)
    if (log.category == category) out.push_back(log);
  return out;
}

ProbeResult runProbe(std::vector<std::string> const& commands) {
  ProbeResult result;
  std::istringstream output(Platform::readProcessOutput(VALDORAN_PYTHON_PROBE, commands));
  for (std::string line; std::getline(output, line);) {
    // A log line reads LOG, level, category, a tab, then the message. For example, "LOG 2 Python",
    // a tab, then "one", a backslash, "n" and "two" yields level 2, category Python and a two-line
    // message.
    if (line.rfind("LOG ", 0) == 0) {
      auto tab = line.find('\t');
      std::istringstream head(line.substr(4, tab - 4));
      ProbeResult::LogLine log{};
      head >> log.level;
      head >> std::ws;
      std::getline(head, log.category);
      // Without a tab, the head runs to the end of the line and the message is empty.
      std::string message = tab == std::string::npos ? "" : line.substr(tab + 1);
      for (std::size_t at; (at = message.find("\\n")) != std::string::npos;) message.replace(at, 2, "\n");
      log.message = message;
      result.logs.push_back(log);
    } else {
      result.lines.push_back(line);
    }
  }
  return result;
}

std::string stubLibrary(std::string const& fileName) { return std::string(VALDORAN_PYTHON_STUB_DIR) + "/" + fileName; }

std::optional<std::string> projectVirtualEnvironment() {
  std::string venv = VALDORAN_PYTHON_VENV;
  std::error_code ec;
  // Both the interpreter and pyvenv.cfg must exist. The error_code overloads turn an access error
  // into a missing environment rather than an exception.
  if (std::filesystem::exists(venv + "/bin/python3", ec) && std::filesystem::exists(venv + "/pyvenv.cfg", ec))
    return venv;
  return std::nullopt;
}

std::string systemPythonExecutable() { return "/usr/bin/python3.11"; }

std::string systemPythonLibrary() { return "/usr/lib/x86_64-linux-gnu/libpython3.11.so.1.0"; }

}  // namespace Valdoran::Test
