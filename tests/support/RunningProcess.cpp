/*
 * Starts a program with posix_spawn and reads its standard output and error through two pipes
 * while the test waits on it. The child reads from /dev/null, inherits this process's current
 * environment, gets SIGINT back at its default action and leads a process group of its own.
 * readSome is the only reader: it polls both pipes and appends to m_out and m_err. waitUntil and
 * wait call it in short slices until a Deadline passes. The destructor kills the whole group and
 * reaps the program unless wait already has.
 */
#include "RunningProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the child sees variables set by the test just before, such as those an
// EnvironmentGuard set.
extern char** environ;

namespace Valdoran::Test {
namespace {

/// The end of a wait under a `Progress`: it passes once nothing new was
/// printed for the quiet time, or once the whole limit is used.
class Deadline {
 public:
  explicit Deadline(RunningProcess::Progress progress)
      : m_progress(progress), m_start(std::chrono::steady_clock::now()), m_lastNews(m_start) {}

  /// `printed`: how much the program has printed so far.
  bool passed(std::size_t printed) {
    auto const now = std::chrono::steady_clock::now();
    if (printed != m_printed) {
      m_printed = printed;
      m_lastNews = now;
    }
    // The quiet clock restarts whenever the printed total grows. With quiet 3 min and limit 30
    // min, a program printing every minute is waited on for up to 30 min, and one silent for 3 min
    // is given up on.
    return now - m_lastNews > m_progress.quiet || now - m_start > m_progress.limit;
  }

 private:
  RunningProcess::Progress m_progress;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastNews;
  std::size_t m_printed = 0;
};

}  // namespace

RunningProcess::RunningProcess(std::string const& executable, std::vector<std::string> const& arguments) {
  // Close-on-exec keeps these ends out of other programs. The child still gets its copies through
  // the dup2 actions. On failure m_pid stays -1, so started() is false.
  if (pipe2(m_output, O_CLOEXEC) != 0 || pipe2(m_errors, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, m_output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, m_errors[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &interrupt);
  // Group 0 makes the child's pid its group id, which the destructor's kill(-m_pid) depends on.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  if (posix_spawn(&m_pid, executable.c_str(), &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop the write ends, or the reads would never see end of file after the
  // program exits.
  close(m_output[1]);
  close(m_errors[1]);
  m_output[1] = m_errors[1] = -1;
}

RunningProcess::~RunningProcess() {
  if (m_pid > 0) {
    // The whole group: whatever the program started goes with it.
    kill(-m_pid, SIGKILL);
    // Reaps the killed program unless wait already collected its status.
    if (!m_ended) waitpid(m_pid, nullptr, 0);
  }
  for (int fd : {m_output[0], m_errors[0]})
    if (fd >= 0) close(fd);
}

int RunningProcess::readSome(std::chrono::milliseconds timeout) {
  pollfd fds[] = {{m_output[0], POLLIN, 0}, {m_errors[0], POLLIN, 0}};
  if (fds[0].fd < 0 && fds[1].fd < 0) return -1;
  // A timeout or a failed poll counts as nothing read.
  if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0) return 0;
  char buffer[4096];
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t const n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? m_out : m_err).append(buffer, static_cast<std::size_t>(n));
    } else {
      // End of file or a read error: the pipe is closed and left out of later polls.
      close(fds[i].fd);
      (i == 0 ? m_output[0] : m_errors[0]) = -1;
    }
  }
  return 1;
}

bool RunningProcess::waitFor(std::string const& text, std::chrono::milliseconds timeout) {
  // Quiet equals the limit, so this is a plain timeout.
  return waitUntil(text, true, {timeout, timeout});
}

bool RunningProcess::waitFor(std::string const& text, Progress progress) { return waitUntil(text, true, progress); }

bool RunningProcess::waitForOutput(std::string const& text, std::chrono::milliseconds timeout) {
  return waitUntil(text, false, {timeout, timeout});
}

bool RunningProcess::waitUntil(std::string const& text, bool errorsToo, Progress progress) {
  Deadline deadline(progress);
  // Checks what is already buffered first, so text read by an earlier wait is found at once.
  while (m_out.find(text) == std::string::npos && !(errorsToo && m_err.find(text) != std::string::npos)) {
    if (deadline.passed(m_out.size() + m_err.size())) return false;
    if (readSome(std::chrono::milliseconds(100)) < 0) return false;
  }
  return true;
}

void RunningProcess::signal(int signal) {
  // A program already reaped is not signalled.
  if (m_pid > 0 && !m_ended) kill(m_pid, signal);
}

std::optional<int> RunningProcess::wait(std::chrono::milliseconds timeout) { return wait(Progress{timeout, timeout}); }

std::optional<int> RunningProcess::wait(Progress progress) {
  if (m_pid <= 0) return std::nullopt;
  Deadline deadline(progress);
  while (true) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_ended = true;
      // What it wrote last may still be in the pipes (a bounded read: a
      // child it left behind may go on writing).
      for (int i = 0; i < 4096 && readSome(std::chrono::milliseconds(0)) > 0; ++i) {
      }
      return status;
    }
    // The deadline is checked only while the program still runs.
    if (deadline.passed(m_out.size() + m_err.size())) return std::nullopt;
    readSome(std::chrono::milliseconds(50));
  }
}

}  // namespace Valdoran::Test
