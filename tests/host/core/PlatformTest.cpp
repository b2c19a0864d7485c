#include "host/core/DynamicLib.h"
#include "host/core/Platform.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Valdoran::Platform {
namespace {

TEST(ReadProcessOutput, PassesArgumentsLiterallyWithoutAShell) {
  std::vector<std::string> arguments = {"%s|", "two words", "\"quoted\"", "$(echo injected)", "`id`", "a;b"};
  EXPECT_EQ(readProcessOutput("/usr/bin/printf", arguments), "two words|\"quoted\"|$(echo injected)|`id`|a;b|");
}

TEST(ReadProcessOutput, ReadsEverythingAndGivesNoInput) {
  // More than a pipe holds, so the child blocks unless it is read while it runs.
  std::string big = readProcessOutput("/usr/bin/head", {"-c", "1000000", "/dev/zero"});
  EXPECT_EQ(big.size(), 1000000u);
  EXPECT_EQ(readProcessOutput("/bin/cat", {}), "");
}

TEST(ReadProcessOutput, ChildThatCannotStartGivesEmptyOutput) {
  EXPECT_EQ(readProcessOutput("/nonexistent/program", {"x"}), "");
  EXPECT_EQ(readProcessOutput("/etc/passwd", {}), "");  // not executable
  EXPECT_EQ(readProcessOutput("/bin/sh", {"-c", "exit 3"}), "");
}

TEST(Platform, EnvironmentAndLoadedLibraries) {
  setenv("VALDORAN_TEST_VARIABLE", "value", 1);
  EXPECT_EQ(getEnvironmentVariable("VALDORAN_TEST_VARIABLE", "fallback"), "value");
  unsetenv("VALDORAN_TEST_VARIABLE");
  EXPECT_EQ(getEnvironmentVariable("VALDORAN_TEST_VARIABLE", "fallback"), "fallback");

  std::string host = libraryPath("ValdoranHost");
  EXPECT_EQ(std::filesystem::path(host).filename(), "libValdoranHost.so");
  EXPECT_TRUE(std::filesystem::path(host).is_absolute());
  EXPECT_EQ(libraryPath("ValdoranNothing"), "");
  EXPECT_EQ(libraryPath("Valdoran"), "");  // a prefix of a name is not the name
}

TEST(DynamicLib, OpensFindsAndReportsFailures) {
  DynamicLib global(nullptr);
  EXPECT_NE(global.findSymbol("malloc"), nullptr);
  EXPECT_EQ(global.findSymbol("valdoranNoSuchSymbol"), nullptr);

  DynamicLib math("libm.so.6", DynamicLib::Now);
  EXPECT_NE(math.handle(), nullptr);
  auto cosine = math.loadSymbol<double (*)(double)>("cos");
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_THROW(math.loadSymbol<void (*)()>("valdoranNoSuchSymbol"), std::runtime_error);

  EXPECT_THROW(DynamicLib("/nonexistent/libnothing.so", DynamicLib::Lazy), std::runtime_error);
  EXPECT_THROW(DynamicLib("", DynamicLib::Lazy), std::runtime_error);
}

}  // namespace
}  // namespace Valdoran::Platform
