#include "Platform.h"

#include <fcntl.h>
#include <link.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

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

std::string readProcessOutput(std::string const& executable, std::vector<std::string> const& arguments) {
  Pipe output;
  if (pipe2(output.fd, O_CLOEXEC) != 0) return {};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output.fd[1], STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (auto const& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  int spawned = posix_spawn(&child, executable.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};

  close(output.fd[1]);
  output.fd[1] = -1;
  std::string text;
  char buffer[4096];
  while (true) {
    ssize_t n = read(output.fd[0], buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return text;
}

}  // namespace Valdoran::Platform
