// valdoran: a small host program that loads the system's plugins and runs
// their algorithms from the command line.

#include "PluginCatalogue.h"

#include "host/core/Log.h"

#include <iostream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: valdoran COMMAND\n"
               "commands:\n"
               "  plugins   load the plugins and list what each one registers\n";
  return 2;
}

bool loadPlugins(Valdoran::PluginCatalogue& catalogue, char const* argv0) {
  std::string dir = Valdoran::PluginCatalogue::pluginDirectory(argv0);
  // The ultrasound plugin links against the Python plugin, so that one goes first.
  for (char const* name : {"libValdoranPython.so", "libValdoranSonbrelPlugin.so"}) {
    if (!catalogue.load(dir + "/" + name)) {
      std::cerr << "valdoran: could not load " << dir << "/" << name << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string command = argv[1];
  Valdoran::PluginManager manager;
  Valdoran::PluginCatalogue catalogue(manager);
  if (command == "plugins") {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    catalogue.print(std::cout);
    return 0;
  }
  return usage();
}
