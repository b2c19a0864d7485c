// A plugin library for the plugin manager's tests. Its init() takes a
// moment, so that loads from several threads overlap, and counts how often
// it ran; the count is exported as `valdoranTestPluginInitCalls`.

#include "host/plugin/PluginBase.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<int> g_initCalls{0};

class CountingPlugin : public Valdoran::PluginBase {
 public:
  std::vector<std::string> dependencies() const override { return {VALDORAN_TEST_PLUGIN_DEPENDENCY}; }
  int init() override {
    ++g_initCalls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
  }
};

}  // namespace

extern "C" {

char const* valdoranPluginDescriptor =
    "__VALDORAN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=1";

char const* valdoranPluginId() { return VALDORAN_TEST_PLUGIN_ID; }

Valdoran::PluginBase* valdoranCreatePlugin() { return new CountingPlugin(); }

int valdoranTestPluginInitCalls() { return g_initCalls; }
}
