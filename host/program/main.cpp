// valdoran: a small host program that loads the system's plugins and runs
// their algorithms from the command line.

#include "DemoCommand.h"
#include "PluginCatalogue.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/IoAlgorithm.h"
#include "host/core/Log.h"
#include "host/plugin/ApplicationController.h"

#include <iostream>
#include <string>

namespace {

int usage() {
  std::cerr << "usage: valdoran COMMAND\n"
               "commands:\n"
               "  plugins              load the plugins and list what each one registers\n"
               "  run-script FILE.py   run a Python file in the Python plugin's interpreter\n"
               "  demo [OUTPUT.png]    beamform synthesised channel data of point scatterers into a PNG image\n"
               "                       (default ./valdoran-demo.png)\n";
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

/// Runs a Python file through the Python plugin's script IO algorithm, as
/// the host does when the user opens a ".py" file.
int runScript(std::string const& path) {
  Valdoran::ApplicationController application("valdoran");
  if (auto* manager = Valdoran::PluginManager::instance()) manager->setApplicationController(application);
  auto const* descriptor = Valdoran::FactoryRegistry::get().algorithmDescriptor("PYTHON.PythonScriptIo", false);
  if (!descriptor) {
    std::cerr << "valdoran: the Python plugin did not start, so no Python script can run\n";
    return 1;
  }
  auto algorithm = descriptor->create(Valdoran::DataList{});
  auto* io = dynamic_cast<Valdoran::IoAlgorithm*>(algorithm.get());
  if (!io) return 1;
  io->setLocation(path);
  io->compute();
  if (io->status() != Valdoran::Algorithm::Success) {
    std::cerr << "valdoran: the script " << path << " failed\n";
    return 1;
  }
  return 0;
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
  if (command == "run-script" && argc == 3) {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    return runScript(argv[2]);
  }
  if (command == "demo" && argc <= 3) {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    return Valdoran::DemoCommand(argc == 3 ? argv[2] : Valdoran::DemoCommand::DefaultOutputPath).run(std::cout, std::cerr);
  }
  return usage();
}
