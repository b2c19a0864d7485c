/*
 * Checks the platform layer's process, environment and dynamic-library helpers against real system
 * programs and libraries. readProcessOutput and runProcess start /bin/sh, printf, head and cat,
 * and the tests read exit codes, signals, timeouts and capped output from the returned
 * ProcessResult. processEnded polls /proc to confirm that a process a child leaves behind is
 * killed along with it. The last two tests cover environment lookups with a fallback, finding a
 * loaded shared library's absolute path by its exact name, and DynamicLib's symbol lookups with
 * their failures.
 */
#include "host/core/DynamicLib.h"
#include "host/core/Platform.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Valdoran::Platform {
namespace {

TEST(ReadProcessOutput, PassesArgumentsLiterallyWithoutAShell) {
  // printf reuses its format "%s|" for every remaining argument, so each argument comes back
  // followed by a bar. A shell would have expanded $(...) and the backticks, and split the text at
  // the semicolon and the space.
  std::vector<std::string> arguments = {"%s|", "two words", "\"quoted\"", "$(echo injected)", "`id`", "a;b"};
  EXPECT_EQ(readProcessOutput("/usr/bin/printf", arguments), "two words|\"quoted\"|$(echo injected)|`id`|a;b|");
}

TEST(ReadProcessOutput, ReadsEverythingAndGivesNoInput) {
  // More than a pipe holds, so the child blocks unless it is read while it runs.
  std::string big = readProcessOutput("/usr/bin/head", {"-c", "1000000", "/dev/zero"});
  EXPECT_EQ(big.size(), 1000000u);
  // With no arguments cat reads its standard input. The call returns an empty string only if the
  // child's input is closed or empty; an input left open would keep cat waiting.
  EXPECT_EQ(readProcessOutput("/bin/cat", {}), "");
}

TEST(ReadProcessOutput, ChildThatCannotStartGivesEmptyOutput) {
  EXPECT_EQ(readProcessOutput("/nonexistent/program", {"x"}), "");
  EXPECT_EQ(readProcessOutput("/etc/passwd", {}), "");  // not executable
  // A child that does start but exits with code 3 also gives an empty string.
  EXPECT_EQ(readProcessOutput("/bin/sh", {"-c", "exit 3"}), "");
}

/// True once the process is gone (or only a zombie waiting for its parent);
/// false when it still runs after a minute, long after a SIGKILL lands on a
/// loaded machine.
bool processEnded(pid_t pid) {
  auto const end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No readable stat line means /proc no longer has this process.
    if (!std::getline(stat, text)) return true;
    // A stat line has the form "pid (name) state ...". rfind is used because the name itself may
    // contain ')'.
    auto close = text.rfind(')');
    // The state letter sits one space after the parenthesis; close + 2 < size guards that index.
    // 'Z' marks a zombie, which has already ended.
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunProcess, BoundsTheTimeAndOutputOfAChildAndOfWhatItLeavesBehind) {
  using namespace std::chrono_literals;
  // Each case gives a script, its limits and the expected outcome. A killed child has exitCode -1
  // and a signal, and a child that exits has signal 0. The limits are written as {timeout,
  // maxOutput, maxErrorOutput}.
  struct Case {
    char const* what;
    std::string script;
    ProcessLimits limits;
    bool timedOut;
    bool outputTooLarge;
    int exitCode;
    int signal;
  } const cases[] = {
      {"sleeps", "sleep 60", {300ms, {}, 1024}, true, false, -1, SIGKILL},
      {"leaves a process that holds its output", "sleep 60 & echo $!", {60s, {}, 1024}, false, false, 0, 0},
      {"floods its output", "while :; do printf '\033[2Jflood'; done", {60s, 4096, 1024}, false, true, -1, SIGKILL},
      {"floods its error output, then ends", "head -c 200000 /dev/zero >&2; echo ok", {60s, 4096, 1000}, false, false,
       0, 0},
      {"closes its output and goes on", "exec >&- 2>&-; sleep 0.2; exit 4", {60s, 4096, 1024}, false, false, 4, 0},
      {"fails", "echo partial; exit 3", {60s, 4096, 1024}, false, false, 3, 0},
  };
  for (auto const& c : cases) {
    // Each script runs through /bin/sh -c, so the shell itself is the child that runProcess
    // bounds.
    ProcessResult const result = runProcess("/bin/sh", {"-c", c.script}, c.limits);
    EXPECT_TRUE(result.started) << c.what;
    EXPECT_EQ(result.timedOut, c.timedOut) << c.what;
    EXPECT_EQ(result.outputTooLarge, c.outputTooLarge) << c.what;
    EXPECT_EQ(result.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(result.signal, c.signal) << c.what;
    // maxOutput is optional, so standard output is checked only in the cases that set a bound.
    if (c.limits.maxOutput) {
      EXPECT_LE(result.output.size(), *c.limits.maxOutput) << c.what;
    }
    // Error output is checked in every case because maxErrorOutput is a plain size.
    EXPECT_LE(result.errorOutput.size(), c.limits.maxErrorOutput) << c.what;
  }

  // What was left behind is killed with the child.
  // It would outlast the wait below by far if it were not killed.
  ProcessResult const holder = runProcess("/bin/sh", {"-c", "sleep 600 & echo $!"}, {60s, {}, 1024});
  // The script echoes the background sleep's pid, and that pid comes back through the child's
  // output.
  ASSERT_FALSE(holder.output.empty());
  // std::stoi stops at the trailing newline and yields the pid that processEnded watches.
  EXPECT_TRUE(processEnded(std::stoi(holder.output)));

  ProcessResult const noisy = runProcess("/bin/sh", {"-c", "head -c 200000 /dev/zero >&2; echo ok"}, {60s, 4096, 1000});
  EXPECT_EQ(noisy.output, "ok\n");
  EXPECT_EQ(noisy.errorOutput.size(), 1000u);
  // 200000 bytes went to standard error against a cap of 1000: 1000 are kept and 200000 - 1000 =
  // 199000 are counted as dropped. The table above expects this flood not to set outputTooLarge.
  EXPECT_EQ(noisy.errorOutputDropped, 199000u);

  ProcessResult const missing = runProcess("/nonexistent/program", {});
  EXPECT_FALSE(missing.started);
  // startError carries the system's message for the failed start, here the one for a missing file.
  EXPECT_NE(missing.startError.find("No such file"), std::string::npos) << missing.startError;
}

TEST(Platform, EnvironmentAndLoadedLibraries) {
  setenv("VALDORAN_TEST_VARIABLE", "value", 1);
  // setenv with overwrite 1 replaces any value already there.
  EXPECT_EQ(getEnvironmentVariable("VALDORAN_TEST_VARIABLE", "fallback"), "value");
  unsetenv("VALDORAN_TEST_VARIABLE");
  // Once the variable is unset, the fallback is returned.
  EXPECT_EQ(getEnvironmentVariable("VALDORAN_TEST_VARIABLE", "fallback"), "fallback");

  std::string host = libraryPath("ValdoranHost");
  // The library is found among those this test process has loaded, and the full path comes back.
  EXPECT_EQ(std::filesystem::path(host).filename(), "libValdoranHost.so");
  EXPECT_TRUE(std::filesystem::path(host).is_absolute());
  EXPECT_EQ(libraryPath("ValdoranNothing"), "");
  EXPECT_EQ(libraryPath("Valdoran"), "");  // a prefix of a name is not the name
}

TEST(DynamicLib, OpensFindsAndReportsFailures) {
  // Built from a null name, the handle resolves symbols of the running program, such as malloc.
  DynamicLib global(nullptr);
  EXPECT_NE(global.findSymbol("malloc"), nullptr);
  EXPECT_EQ(global.findSymbol("valdoranNoSuchSymbol"), nullptr);

  DynamicLib math("libm.so.6", DynamicLib::Now);
  EXPECT_NE(math.handle(), nullptr);
  // loadSymbol returns the symbol as the requested function-pointer type; cos(0.0) is exactly 1.0.
  auto cosine = math.loadSymbol<double (*)(double)>("cos");
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // findSymbol returns null for a missing symbol, while loadSymbol throws runtime_error.
  EXPECT_THROW(math.loadSymbol<void (*)()>("valdoranNoSuchSymbol"), std::runtime_error);

  EXPECT_THROW(DynamicLib("/nonexistent/libnothing.so", DynamicLib::Lazy), std::runtime_error);
  // An empty name throws instead of resolving symbols of the running program the way nullptr does.
  EXPECT_THROW(DynamicLib("", DynamicLib::Lazy), std::runtime_error);
}

}  // namespace
}  // namespace Valdoran::Platform
