#include "host/core/TemporaryFile.h"
#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

namespace {

/// The thread (by its id) whose next `sigaction` call writes a byte to
/// `pausedInSigaction[1]` and then waits for one on `resumeSigaction[0]`;
/// 0 for none.
std::atomic<pid_t> threadToPause{0};
int pausedInSigaction[2] = {-1, -1};
int resumeSigaction[2] = {-1, -1};

using Sigaction = int (*)(int, struct sigaction const*, struct sigaction*);
/// Found before `main`, not in a signal handler that calls `sigaction`.
Sigaction const nextSigaction = reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));

}  // namespace

/// Every `sigaction` of this executable and of the host library passes
/// here, and then on to the C library's (or a sanitizer's). The thread that
/// `threadToPause` names stops in it: a termination's action is switched
/// under the lock that registers temporary files, so a test can hold that
/// lock in one thread for as long as it needs.
extern "C" int sigaction(int signal, struct sigaction const* action, struct sigaction* previous) {
  pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  if (threadToPause.compare_exchange_strong(self, 0)) {
    char byte = 0;
    if (::write(pausedInSigaction[1], &byte, 1) == 1)
      while (::read(resumeSigaction[0], &byte, 1) < 0 && errno == EINTR) {
      }
  }
  auto const next = nextSigaction ? nextSigaction : reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  return next(signal, action, previous);
}

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

/// Exit code of a process that the signal it sent itself did not end.
constexpr int kNotEnded = 70;
/// Exit code of a process that removed its files itself and left by _exit.
constexpr int kLeftAtOnce = 71;

int openFolder(std::string const& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

/// A program that asked for it holds a temporary file, a half-written
/// `AtomicFile`, and a temporary file whose name another file has taken
/// since, when `signal` comes; for 0, when it removes its files itself to
/// leave at once, after which it can make no new one.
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
  if (signal == 0) {
    TemporaryFile::removeAllBeforeExit();
    TemporaryFile const late(descriptor, "late-%%%%%%", 0600);
    ::_exit(late.creationError() == EINTR ? kLeftAtOnce : kNotEnded);
  }
  ::kill(::getpid(), signal);
  ::_exit(kNotEnded);
}

/// Runs `program` in a child process and counts what went wrong: that
/// `signal` did not end it (as it would without a handler), or, for 0, that
/// it did not leave by itself, and the entries of `folder` that `kept` does
/// not allow afterwards.
template <class Program, class Kept>
int failedChecksOfTermination(int signal, std::string const& folder, Program program, Kept kept) {
  pid_t const child = ::fork();
  if (child == 0) program();
  int status = 0;
  ::waitpid(child, &status, 0);
  int wrong = 0;
  bool const ended = signal == 0 ? WIFEXITED(status) && WEXITSTATUS(status) == kLeftAtOnce
                                 : WIFSIGNALED(status) && WTERMSIG(status) == signal;
  if (!ended) {
    std::fprintf(stderr, "not ended as expected: status %d\n", status);
    ++wrong;
  }
  for (auto const& entry : fs::directory_iterator(folder)) {
    if (kept(entry.path())) continue;
    std::fprintf(stderr, "left: %s\n", entry.path().filename().c_str());
    ++wrong;
  }
  return wrong;
}

/// In a process of its own: runs `terminatedHoldingFiles` in a child and
/// exits with the number of checks that failed then.
[[noreturn]] void checkTermination(std::string const& folder, int signal) {
  int wrong = failedChecksOfTermination(
      signal, folder, [&] { terminatedHoldingFiles(folder, signal); },
      [](fs::path const& entry) {
        return entry.filename().string().rfind("replaced-", 0) == 0 &&
               File(Path(entry.string())).readText() == "someone else's";
      });
  if (fs::is_empty(folder)) {
    std::fprintf(stderr, "what took a temporary file's name was removed\n");
    ++wrong;
  }
  std::exit(wrong);
}

TEST(TemporaryFiles, ASigintSigtermOrLeavingAtOnceThatEndsTheProgramRemovesThemFirstButNothingElseAtTheirNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  // 0: the program removes them itself and leaves by _exit, destroying nothing.
  for (int const signal : {SIGINT, SIGTERM, 0}) {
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

/// Whether the thread `thread` of this process waits in a sleep (the
/// system calls nanosleep or clock_nanosleep).
bool sleeps(pid_t thread) {
  std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
  long number = -1;
  in >> number;
  return in && (number == SYS_nanosleep || number == SYS_clock_nanosleep);
}

/// In a process of its own: the main thread takes SIGINT while another
/// thread holds a temporary file's slot, so that the removal waits there;
/// meanwhile a third thread makes a file in a slot that the removal has
/// passed already, then lets the holder go. Ends by SIGINT.
[[noreturn]] void interruptedWhileAnotherThreadMakesAFile(std::string const& folder) {
  TemporaryFile::removeOnTermination();
  int const descriptor = openFolder(folder);
  // The first slot free again, the second the held file's.
  auto first = std::make_unique<TemporaryFile>(descriptor, "first-%%%%%%", 0600);
  TemporaryFile held(descriptor, "held-%%%%%%", 0600);
  first.reset();
  int release[2];
  if (::pipe(release) != 0) ::_exit(kNotEnded);
  // The main thread alone takes the signal.
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
  std::atomic<bool> holding{false};
  std::thread([&] {
    held.whileHeld([&] {
      holding = true;
      char byte;
      while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
      }
    });
  }).detach();
  pid_t const main = ::getpid();
  std::thread([&, main] {
    for (auto const end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !sleeps(main) && std::chrono::steady_clock::now() < end;)
      std::this_thread::yield();
    TemporaryFile const late(descriptor, "late-%%%%%%", 0600);
    if (::write(release[1], "x", 1) != 1) ::_exit(kNotEnded);
    while (true) ::pause();
  }).detach();
  while (!holding) std::this_thread::yield();
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  ::kill(main, SIGINT);
  ::_exit(kNotEnded);
}

/// In a process of its own: runs `interruptedWhileAnotherThreadMakesAFile`
/// in a child and exits with the number of checks that failed then.
[[noreturn]] void checkFilesOfOtherThreads(std::string const& folder) {
  std::exit(failedChecksOfTermination(
      SIGINT, folder, [&] { interruptedWhileAnotherThreadMakesAFile(folder); }, [](fs::path const&) { return false; }));
}

TEST(TemporaryFiles, ASigintLeavesNoFileThatAnotherThreadMadeWhileTheRemovalRan) {
  // Once a file made by another thread in a slot that the removal had
  // passed was left behind (in about half of the runs of 8 threads that
  // wrote files through AtomicFile).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  EXPECT_EXIT(checkFilesOfOtherThreads(scratch.path()), ::testing::ExitedWithCode(0), "");
}

/// In a process of its own: a child forked while a temporary file exists
/// destroys its copy of the object; exits with 0 when the parent's file is
/// still there.
[[noreturn]] void forkedChildDestroysItsCopy(std::string const& folder) {
  auto file = std::make_unique<TemporaryFile>(openFolder(folder), "parent-%%%%%%", 0600);
  pid_t const child = ::fork();
  if (child == 0) {
    file.reset();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  bool const kept = file->isAt(file->name().c_str());
  if (!kept) std::fprintf(stderr, "the child removed the parent's file\n");
  file.reset();
  bool const removed = fs::is_empty(folder);
  if (!removed) std::fprintf(stderr, "the parent's file outlived its object\n");
  std::exit(WIFEXITED(status) && kept && removed ? 0 : 1);
}

TEST(TemporaryFiles, AChildForkedMeanwhileThatDestroysItsCopyLeavesTheParentsFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  EXPECT_EXIT(forkedChildDestroysItsCopy(scratch.path()), ::testing::ExitedWithCode(0), "");
}

/// Whether `child` ends within a minute (a fork and an exit take far less);
/// one that does not is killed.
bool endsSoon(pid_t child, int& status) {
  for (auto const end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(std::chrono::milliseconds(10)))
    if (::waitpid(child, &status, WNOHANG) == child) return true;
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return false;
}

/// In a process of its own: another thread holds the lock that registers
/// temporary files (it switches SIGINT's action under it) while the main
/// thread forks, and the child destroys its copy of a file; exits with 0
/// when the child ended at once and the parent's file stayed.
[[noreturn]] void forkedWhileAnotherThreadRegisters(std::string const& folder) {
  auto file = std::make_unique<TemporaryFile>(openFolder(folder), "parent-%%%%%%", 0600);
  if (::pipe(pausedInSigaction) != 0 || ::pipe(resumeSigaction) != 0) std::exit(2);
  std::thread registering([] {
    threadToPause = static_cast<pid_t>(::syscall(SYS_gettid));
    TemporaryFile::removeOnTermination();
  });
  char byte = 0;
  if (::read(pausedInSigaction[0], &byte, 1) != 1) std::exit(2);
  pid_t const child = ::fork();
  if (child == 0) {
    file.reset();
    ::_exit(0);
  }
  int status = 0;
  bool const ended = endsSoon(child, status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!ended) std::fprintf(stderr, "the child did not end: status %d\n", status);
  if (::write(resumeSigaction[1], &byte, 1) != 1) std::exit(2);
  registering.join();
  bool const kept = file->isAt(file->name().c_str());
  if (!kept) std::fprintf(stderr, "the child removed the parent's file\n");
  file.reset();
  std::exit(ended && kept ? 0 : 1);
}

TEST(TemporaryFiles, AChildForkedWhileAnotherThreadRegistersFilesDestroysItsCopyWithoutWaiting) {
  // Once such a child waited for ever on the lock that the other thread
  // held at the fork (about one child in a few hundred, in a program whose
  // threads made and dropped files).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Valdoran::Test::TemporaryFolder const scratch("valdoran-temporary");
  EXPECT_EXIT(forkedWhileAnotherThreadRegisters(scratch.path()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace Valdoran::Filesystem
