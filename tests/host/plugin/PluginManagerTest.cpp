/*
 * Checks PluginManager under concurrent loading and with missing dependencies. Eight threads load
 * two plugin libraries at once while a reader walks the plugin list. Each library's init() must
 * run exactly once, and every thread must be handed the same plugin object. initCalls reads a
 * counter exported by the plugin library without loading it, so its difference before and after
 * counts the init() calls. A plugin whose dependency is not loaded is refused with a logged error
 * and left unlisted, and it loads once the dependency is there.
 */
#include "host/core/Log.h"
#include "host/plugin/PluginManager.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <set>
#include <thread>

namespace Valdoran {
namespace {

// Builds the path of a plugin library in the test plugin folder from its name.
std::string testPlugin(std::string const& name) {
  return Valdoran::Test::testPluginDirectory() + "/test_plugin_" + name + ".so";
}

/// How often the test plugin library's init() ran in this process.
int initCalls(std::string const& name) {
  // RTLD_NOLOAD only looks up a library already in the process, so this never loads the plugin
  // itself. A library not yet loaded counts as 0 calls, and a missing symbol as -1.
  void* handle = dlopen(testPlugin(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return 0;
  auto calls = reinterpret_cast<int (*)()>(dlsym(handle, "valdoranTestPluginInitCalls"));
  int const n = calls ? calls() : -1;
  // dlclose drops the reference this dlopen took and leaves the manager's own load in place.
  dlclose(handle);
  return n;
}

TEST(PluginManagerConcurrency, LoadsFromSeveralThreadsCreateEachPluginOnce) {
  PluginManager manager;
  // Only the difference from these counts is checked at the end.
  int const firstBefore = initCalls("First");
  int const secondBefore = initCalls("Second");

  int const loaders = 8;
  std::vector<PluginBase*> loaded(loaders, nullptr);
  // All loaders spin on go, so their load calls start together. running counts the loaders not yet
  // finished, so the reader stops once the last loader is done.
  std::atomic<bool> go{false};
  std::atomic<int> running{loaders};
  std::vector<std::thread> threads;
  for (int i = 0; i < loaders; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Odd threads load Second and even ones load First, four of each.
      loaded[i] = manager.load(testPlugin(i % 2 ? "Second" : "First"));
      --running;
    });
  }
  // A reader walks the list while it grows.
  std::size_t seen = 0;
  std::thread reader([&] {
    while (!go) std::this_thread::yield();
    while (running > 0) {
      for (auto const* record : manager.plugins()) seen += record->id.size() > 0;
      manager.find<PluginBase>();
      manager.isAvailable("Test.First");
    }
  });
  {
    // Only Error entries are captured. The already-loaded warnings from racing loads are expected,
    // but errors are not.
    Log::Capture log(Log::Error);  // "already loaded" warnings are expected
    go = true;
    for (auto& t : threads) t.join();
    reader.join();
    EXPECT_EQ(log.count(), 0u);
  }

  auto const records = manager.plugins();
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> ids;
  for (auto const* record : records) {
    ids.insert(record->id);
    EXPECT_EQ(record->state, PluginManager::Initialized);
    EXPECT_EQ(record->plugin->version(), "1");
  }
  EXPECT_EQ(ids, (std::set<std::string>{"Test.First", "Test.Second"}));
  // Every thread, whichever won the race, must hold the plugin the manager lists under that id.
  for (int i = 0; i < loaders; ++i)
    EXPECT_EQ(loaded[i], manager.plugin(i % 2 ? "Test.Second" : "Test.First")) << i;
  EXPECT_EQ(initCalls("First") - firstBefore, 1);
  EXPECT_EQ(initCalls("Second") - secondBefore, 1);

  // A plugin whose dependency has loaded loads too.
  ASSERT_NE(manager.load(testPlugin("Third")), nullptr);
  // Third needs First, which is loaded by now, so the load above succeeds and Third is listed
  // last.
  EXPECT_EQ(manager.plugins().back()->id, "Test.Third");
}

TEST(PluginManager, APluginWhoseDependencyIsMissingIsNotListed) {
  Log::Capture log;
  PluginManager manager;
  EXPECT_EQ(manager.load(testPlugin("Third")), nullptr);
  // The refusal is logged as an error under the PluginManager category and names the missing
  // dependency.
  EXPECT_TRUE(log.contains(Log::Error, "Plugin Test.Third needs Test.First, which is not loaded", "PluginManager"));
  EXPECT_TRUE(manager.plugins().empty());
  EXPECT_FALSE(manager.isAvailable("Test.Third"));
  // Once its dependency is there, a later attempt succeeds.
  ASSERT_NE(manager.load(testPlugin("First")), nullptr);
  // Retrying Third after First has loaded succeeds, which gives two plugins.
  ASSERT_NE(manager.load(testPlugin("Third")), nullptr);
  EXPECT_EQ(manager.plugins().size(), 2u);
}

}  // namespace
}  // namespace Valdoran
