/*
 * Exercises the plugin both as a shared library and as an object. Covered are the three exported
 * symbols, the registry of loaded libraries, how repositories are registered across init calls and
 * on destruction, plugin manager loading and refusal, and descriptor parsing. The PluginLibrary
 * fixture opens the library before each of its tests and closes it afterwards.
 */
#include "tests/support/TestPaths.h"

#include "host/core/DataComponentFactory.h"
#include "host/core/Log.h"
#include "host/core/ResourceSystem.h"
#include "host/plugin/PluginAutoRegistrationGuard.h"
#include "host/plugin/PluginManager.h"
#include "plugin/Repository_ValdoranSonbrelPlugin.h"
#include "plugin/ValdoranSonbrelPlugin.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Valdoran::US {
namespace {

// The expected descriptor: a marker, then host version, build flags and an empty plugin version as
// key=value fields separated by '|'.
char const* const kDescriptor =
    "__VALDORAN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";

class PluginLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load time, so unresolved references fail here; RTLD_LOCAL
    // keeps the library's symbols out of the global scope, so lookups must go through the handle.
    m_handle = dlopen(Valdoran::Test::pluginLibrary("libValdoranSonbrelPlugin.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(m_handle, nullptr) << dlerror();
  }
  void TearDown() override {
    // The handle stays null when SetUp's assertion fails, and dlclose must not be called on null.
    if (m_handle) dlclose(m_handle);
  }
  template <typename T>
  T symbol(char const* name) {
    // dlsym returns null for an absent name; ASSERT_TRUE in the caller catches that.
    return reinterpret_cast<T>(dlsym(m_handle, name));
  }
  void* m_handle = nullptr;
};

TEST_F(PluginLibrary, ExportsItsThreeEntryPoints) {
  // The descriptor is exported as a pointer variable, so the symbol's address is read as char
  // const** and dereferenced.
  auto descriptor = symbol<char const**>("valdoranPluginDescriptor");
  auto id = symbol<char const* (*)()>("valdoranPluginId");
  auto create = symbol<PluginBase* (*)()>("valdoranCreatePlugin");
  ASSERT_TRUE(descriptor && id && create);
  EXPECT_STREQ(*descriptor, kDescriptor);
  EXPECT_EQ(std::strlen(*descriptor), 108u);
  EXPECT_STREQ(id(), "Valdoran.Sonbrel");
  EXPECT_STREQ(id(), ValdoranSonbrelPlugin::id());

  std::unique_ptr<PluginBase> plugin(create());
  ASSERT_NE(dynamic_cast<ValdoranSonbrelPlugin*>(plugin.get()), nullptr);
  EXPECT_EQ(plugin->description(),
            "Plugin for the acquisition, processing and representation of low level ultrasound data");
  EXPECT_EQ(plugin->description().size(), 86u);
  EXPECT_EQ(plugin->dependencies(), (std::vector<std::string>{"Valdoran.US", "Valdoran.Stream"}));
  // Creating the plugin builds no repository; only init adds one.
  EXPECT_EQ(static_cast<ValdoranSonbrelPlugin*>(plugin.get())->repository(), nullptr);
}

TEST_F(PluginLibrary, GuardListsTheLibraryWhileLoaded) {
  // SetUp has the library open at this point, so the guard's list must contain its id.
  auto ids = PluginAutoRegistrationGuard::loadedIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), "Valdoran.Sonbrel"), ids.end());
}

TEST(PluginStartUp, InitAddsTheRepositoryAndRemovesItWithThePlugin) {
  auto plugin = std::make_unique<ValdoranSonbrelPlugin>();
  EXPECT_EQ(plugin->init(), 0);
  ASSERT_NE(plugin->repository(), nullptr);
  EXPECT_TRUE(Resource::query("ValdoranSonbrelPlugin", "SamplingPositionMap.comp").has_value());
  EXPECT_TRUE(Resource::query("ValdoranSonbrelPlugin/ScanConversionUltrafastImagingForward.frag").has_value());

  Resource::Repository const* first = plugin->repository();
  EXPECT_EQ(plugin->init(), 0);  // a second init replaces the repository
  EXPECT_NE(plugin->repository(), first);
  auto listed = Resource::repositories();
  Resource::Repository const* second = plugin->repository();
  // The resource system lists the new repository once and the replaced one not at all, so a second
  // init leaves a single registration.
  EXPECT_EQ(std::count(listed.begin(), listed.end(), second), 1);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), first), 0);

  // Destroying the plugin unregisters its repository, so the same query now finds nothing.
  plugin.reset();
  EXPECT_FALSE(Resource::query("ValdoranSonbrelPlugin", "SamplingPositionMap.comp").has_value());
}

TEST(PluginManager, LoadsBothPluginLibraries) {
  PluginManager manager;
  auto* python = manager.load(Valdoran::Test::pluginLibrary("libValdoranPython.so"));
  auto* sonbrel = manager.load(Valdoran::Test::pluginLibrary("libValdoranSonbrelPlugin.so"));
  ASSERT_NE(python, nullptr);
  ASSERT_NE(sonbrel, nullptr);
  EXPECT_EQ(manager.plugins().size(), 2u);
  // Plugins are listed in the order they were loaded.
  EXPECT_EQ(manager.plugins()[0]->id, "Valdoran.Python");
  EXPECT_EQ(manager.plugins()[1]->id, "Valdoran.Sonbrel");
  EXPECT_EQ(manager.plugins()[1]->initResult, 0);
  EXPECT_EQ(manager.plugins()[1]->descriptor.hostVersion, "4.5.0");
  EXPECT_EQ(manager.plugins()[1]->descriptor.buildFlags, "GLIBCXX_DEBUG:_GLIBCXX_DEBUG");
  EXPECT_EQ(manager.find<ValdoranSonbrelPlugin>(), sonbrel);
}

TEST(PluginManager, RefusesLibrariesThatAreNotPlugins) {
  Log::Capture log;
  PluginManager manager;
  // The host library opens but is refused as not a plugin, and the absent file fails to open; each
  // case logs its own error.
  EXPECT_EQ(manager.load(Valdoran::Test::pluginLibrary("libValdoranHost.so")), nullptr);
  EXPECT_EQ(manager.load(Valdoran::Test::pluginLibrary("libDoesNotExist.so")), nullptr);
  EXPECT_TRUE(log.contains(Log::Error, "is not a plugin"));
  EXPECT_TRUE(log.contains(Log::Error, "Could not load plugin library"));
}

TEST(PluginDescriptor, ParsesItsFourFields) {
  auto d = PluginDescriptor::parse(kDescriptor);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pluginVersion, "");
  // A wrong marker is rejected, and so is a descriptor that stops before its later fields.
  EXPECT_FALSE(PluginDescriptor::parse("__WRONG__|hostversion=4.5.0|buildflags=|pluginversion="));
  EXPECT_FALSE(PluginDescriptor::parse("__VALDORAN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0"));
}

}  // namespace
}  // namespace Valdoran::US
