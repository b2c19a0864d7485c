#include "host/core/TemporaryFile.h"
#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

/// Exit code of a process that the signal it sent itself did not end.
constexpr int kNotEnded = 70;

int openFolder(std::string const& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

/// A program that asked for it holds a temporary file, a half-written
/// `AtomicFile`, and a temporary file whose name another file has taken
/// since, when `signal` comes.
[[noreturn]] void terminatedHoldingFiles(std::string const& folder, int signal) {
  TemporaryFile::removeOnTermination();
  int const descriptor = openFolder(folder);
  TemporaryFile plain(descriptor, "plain-%%%%%%", 0600);
  plain.write("plain");
  AtomicFile image{Path(folder + "/image.png")};
  image.write("half an image");
  TemporaryFile replaced(descriptor, "replaced-%%%%%%", 0600);
  File(Path(folder + "/others")).writeText("someone else's");
  std::rename((folder + "/others").c_str(), (folder + "/" + replaced.name()).c_str());
  ::kill(::getpid(), signal);
  ::_exit(kNotEnded);
}

/// In a process of its own: runs `terminatedHoldingFiles` in a child and
/// exits with the number of checks that failed then.
[[noreturn]] void checkTermination(std::string const& folder, int signal) {
  pid_t const child = ::fork();
  if (child == 0) terminatedHoldingFiles(folder, signal);
  int status = 0;
  ::waitpid(child, &status, 0);
  int wrong = 0;
  // Ended by the signal itself, as without the handler.
  if (!WIFSIGNALED(status) || WTERMSIG(status) != signal) {
    std::fprintf(stderr, "not ended by the signal: status %d\n", status);
    ++wrong;
  }
  for (auto const& entry : fs::directory_iterator(folder)) {
    std::string const name = entry.path().filename().string();
    if (name.rfind("replaced-", 0) == 0 && File(Path(entry.path().string())).readText() == "someone else's") continue;
    std::fprintf(stderr, "left: %s\n", name.c_str());
    ++wrong;
  }
  if (fs::is_empty(folder)) {
    std::fprintf(stderr, "what took a temporary file's name was removed\n");
    ++wrong;
  }
  std::exit(wrong);
}

TEST(TemporaryFiles, ASigintOrSigtermThatEndsTheProgramRemovesThemFirstButNothingElseAtTheirNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  for (int const signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    std::string const folder = scratch.path() + "/" + std::to_string(signal);
    fs::create_directory(folder);
    EXPECT_EXIT(checkTermination(folder, signal), ::testing::ExitedWithCode(0), "");
  }
}

/// In a process of its own: checks how SIGINT and SIGTERM are handled
/// around temporary files, SIGTERM ignored from the start; exits with the
/// number of checks that failed.
[[noreturn]] void checkActions(std::string const& folder) {
  auto const handler = [](int signal) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
  };
  int wrong = 0;
  auto const expect = [&](bool holds, char const* what) {
    if (holds) return;
    std::fprintf(stderr, "%s\n", what);
    ++wrong;
  };
  std::signal(SIGTERM, SIG_IGN);
  int const descriptor = openFolder(folder);
  {
    TemporaryFile const first(descriptor, "first-%%%%%%", 0600);
    expect(handler(SIGINT) == SIG_DFL, "a library's temporary file changed SIGINT's action");
    TemporaryFile::removeOnTermination();
    expect(handler(SIGINT) != SIG_DFL, "SIGINT keeps its default action while a file exists");
    expect(handler(SIGTERM) == SIG_IGN, "an ignored SIGTERM was taken");
    TemporaryFile const second(descriptor, "second-%%%%%%", 0600);
  }
  expect(handler(SIGINT) == SIG_DFL, "SIGINT's default action is not back once no file exists");
  {
    TemporaryFile const again(descriptor, "again-%%%%%%", 0600);
    expect(handler(SIGINT) != SIG_DFL, "SIGINT keeps its default action while a new file exists");
  }
  expect(handler(SIGINT) == SIG_DFL, "SIGINT's default action is not back the second time");
  expect(fs::is_empty(folder), "a temporary file was left");
  std::exit(wrong);
}

TEST(TemporaryFiles, OnlyADefaultActionIsTakenOnlyInAProgramThatAsksAndOnlyWhileFilesExist) {
  // Python's signal module takes SIGINT over only where its action is the
  // default one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  EXPECT_EXIT(checkActions(scratch.path()), ::testing::ExitedWithCode(0), "");
}

/// In a process of its own: a child forked while a temporary file exists
/// is ended by SIGTERM; exits with 0 when the child ended so and the file
/// is still there.
[[noreturn]] void forkedChildTerminated(std::string const& folder) {
  TemporaryFile::removeOnTermination();
  TemporaryFile const file(openFolder(folder), "parent-%%%%%%", 0600);
  pid_t const child = ::fork();
  if (child == 0) {
    ::kill(::getpid(), SIGTERM);
    ::_exit(kNotEnded);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  bool const ended = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  bool const kept = file.isAt(file.name().c_str());
  if (!ended || !kept) std::fprintf(stderr, "child ended by the signal %d, file kept %d\n", ended, kept);
  std::exit(ended && kept ? 0 : 1);
}

TEST(TemporaryFiles, ATerminationOfAChildForkedMeanwhileLeavesTheParentsFiles) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  EXPECT_EXIT(forkedChildTerminated(scratch.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Valdoran::Filesystem
