#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace Valdoran::Test {

/// A program running in the background, in a process group of its own, its
/// output read as it comes. It inherits the test's environment; SIGINT has
/// its default action in it, whatever the test runner ignores (as a
/// terminal's Ctrl-C finds it). Every wait is bounded; whatever still runs
/// when the object goes is killed with its group and reaped.
class RunningProcess {
 public:
  /// How long a wait on a program that reports its progress goes on: as
  /// long as it prints something at least every `quiet` (a program that
  /// stopped is given up on then, however slow the machine), and `limit` in
  /// all.
  struct Progress {
    std::chrono::milliseconds quiet;
    std::chrono::milliseconds limit;
  };

  RunningProcess(std::string const& executable, std::vector<std::string> const& arguments);
  ~RunningProcess();
  RunningProcess(RunningProcess const&) = delete;
  RunningProcess& operator=(RunningProcess const&) = delete;

  bool started() const { return m_pid > 0; }
  pid_t pid() const { return m_pid; }

  /// Reads until standard output or error holds `text`; false when the
  /// time runs out or both are closed first.
  bool waitFor(std::string const& text, std::chrono::milliseconds timeout = std::chrono::minutes(1));
  bool waitFor(std::string const& text, Progress progress);
  /// `waitFor` that looks at standard output only.
  bool waitForOutput(std::string const& text, std::chrono::milliseconds timeout = std::chrono::minutes(1));
  /// Sends `signal` to the program (not to its group).
  void signal(int signal);
  /// The wait status once it ended, reading its output meanwhile; empty when
  /// it still runs after `timeout` (it is left running).
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::minutes(1));
  std::optional<int> wait(Progress progress);

  std::string const& output() const { return m_out; }
  std::string const& errorOutput() const { return m_err; }

 private:
  /// Reads what is there within `timeout`: 1 when something was read or a
  /// pipe closed, 0 when nothing came, -1 when both pipes are closed.
  int readSome(std::chrono::milliseconds timeout);
  bool waitUntil(std::string const& text, bool errorsToo, Progress progress);

  int m_output[2] = {-1, -1};
  int m_errors[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_ended = false;
  std::string m_out;
  std::string m_err;
};

}  // namespace Valdoran::Test
