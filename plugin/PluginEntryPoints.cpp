// The three C entry points through which the host loads this library.

#include "ValdoranSonbrelPlugin.h"

#include "host/plugin/PluginAutoRegistrationGuard.h"

namespace {

Valdoran::PluginAutoRegistrationGuard g_valdoranPluginLoaderGuard(&Valdoran::US::ValdoranSonbrelPlugin::id);

}  // namespace

extern "C" {

char const* valdoranPluginDescriptor =
    "__VALDORAN_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=GLIBCXX_DEBUG:_GLIBCXX_DEBUG|pluginversion=";

char const* valdoranPluginId() { return Valdoran::US::ValdoranSonbrelPlugin::id(); }

Valdoran::PluginBase* valdoranCreatePlugin() { return new Valdoran::US::ValdoranSonbrelPlugin(); }
}
