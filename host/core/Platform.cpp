#include "Platform.h"

#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

extern char** environ;

namespace Valdoran::Platform {
namespace {

struct LibrarySearch {
  std::string fileName;
  std::string found;
};

int matchLibrary(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<LibrarySearch*>(data);
  if (!info->dlpi_name || !*info->dlpi_name) return 0;
  std::string base = std::filesystem::path(info->dlpi_name).filename().string();
  if (base == search->fileName || base.rfind(search->fileName + ".", 0) == 0) {
    search->found = info->dlpi_name;
    return 1;
  }
  return 0;
}

/// Closes both ends of a pipe when it goes.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
};

}  // namespace

std::string getEnvironmentVariable(std::string const& name, std::string const& fallback) {
  char const* value = std::getenv(name.c_str());
  return value ? std::string(value) : fallback;
}

std::string libraryPath(std::string const& name) {
  LibrarySearch search{"lib" + name + ".so", {}};
  dl_iterate_phdr(&matchLibrary, &search);
  if (search.found.empty()) return {};
  std::error_code ec;
  auto absolute = std::filesystem::absolute(search.found, ec);
  return ec ? search.found : absolute.string();
}

namespace {

using Clock = std::chrono::steady_clock;

/// How long processes that the child left behind may go on writing after
/// the child itself has ended.
constexpr std::chrono::milliseconds kLeftBehindGrace{250};

/// True once `child` has ended; it stays unreaped (a zombie keeps its
/// process and group id reserved, so the group can still be killed safely).
bool hasEnded(pid_t child) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == child;
}

/// One of the child's output pipes as it is read.
struct Stream {
  int fd;
  std::string* text;
  std::size_t keep;
  std::size_t dropped = 0;
  bool open = true;

  /// Reads what is there, keeping the first `keep` bytes in all and
  /// counting the rest as dropped.
  void readAvailable() {
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      open = false;
      return;
    }
    std::size_t const room = keep > text->size() ? keep - text->size() : 0;
    std::size_t const taken = std::min(room, static_cast<std::size_t>(n));
    text->append(buffer, taken);
    dropped += static_cast<std::size_t>(n) - taken;
  }
};

}  // namespace

ProcessResult runProcess(std::string const& executable, std::vector<std::string> const& arguments,
                         ProcessLimits const& limits) {
  ProcessResult result;
  Pipe output;
  Pipe errors;
  if (pipe2(output.fd, O_CLOEXEC) != 0 || pipe2(errors.fd, O_CLOEXEC) != 0) {
    result.startError = std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.fd[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
  // A group of its own: whatever the child starts can be killed with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  int spawned = posix_spawn(&child, executable.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    result.startError = std::strerror(spawned);
    return result;
  }
  result.started = true;
  for (Pipe* pipe : {&output, &errors}) {
    close(pipe->fd[1]);
    pipe->fd[1] = -1;
    fcntl(pipe->fd[0], F_SETFL, O_NONBLOCK);
  }

  std::size_t const noBound = std::string().max_size();
  Stream streams[2] = {{output.fd[0], &result.output, limits.maxOutput ? *limits.maxOutput : noBound},
                       {errors.fd[0], &result.errorOutput, limits.maxErrorOutput}};
  auto const start = Clock::now();
  std::optional<Clock::time_point> endedAt;
  while (true) {
    auto const now = Clock::now();
    if (limits.timeLimit && now - start >= *limits.timeLimit) {
      result.timedOut = true;
      break;
    }
    if (!endedAt && hasEnded(child)) endedAt = now;
    bool const outputClosed = !streams[0].open && !streams[1].open;
    if (endedAt && (outputClosed || now - *endedAt >= kLeftBehindGrace)) break;

    pollfd fds[2];
    nfds_t count = 0;
    for (auto& stream : streams)
      if (stream.open) fds[count++] = pollfd{stream.fd, POLLIN, 0};
    // Short waits, so that the child's end and the time limit are seen
    // although processes it left behind keep the pipes open (or while the
    // child runs with both closed: then this only waits).
    if (poll(fds, count, 20) < 0 && errno != EINTR) break;
    for (auto& stream : streams)
      if (stream.open) stream.readAvailable();
    if (streams[0].dropped > 0) {
      result.outputTooLarge = true;
      break;
    }
  }
  result.errorOutputDropped = streams[1].dropped;

  // The child is not reaped yet, so its group id still names its group only.
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string readProcessOutput(std::string const& executable, std::vector<std::string> const& arguments) {
  ProcessLimits limits;
  limits.maxErrorOutput = std::string().max_size();
  ProcessResult result = runProcess(executable, arguments, limits);
  if (!result.errorOutput.empty()) std::cerr << result.errorOutput << std::flush;
  return result.output;
}

}  // namespace Valdoran::Platform
