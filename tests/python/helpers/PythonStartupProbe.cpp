// Runs one start-up of the Python plugin in a process of its own and reports
// what happened on standard output, one line per fact, for the tests:
//
//   python_startup_probe COMMAND...
//     detect        auto-detect environments: "ENV <path>"..., "ACTIVE <path>"
//     init          load the plugin: "INIT <result>", "RUNNING 0|1", "VENV <name>",
//                   "FACTORY <id>|<menu path>", "CONTROLLER <yes|no>"
//     init-again    start a second plugin object: "INIT2 <result>"
//     app           hand over the application controller (runs the startup script)
//     run FILE      run FILE through the script IO algorithm: "STATUS <n>", "LOCALE <name>"
//     page          whether the settings page is registered: "PAGE <label of its schema> <generators>"
//     eval EXPR     evaluate EXPR with the inputs "first" (kind 1) and "second"
//                   (kind 5): "EVAL <kind> <kind> ..." or "EVALERROR <text>"
//
// Every log entry is reported as "LOG <level> <category>\t<message>", with
// line breaks in the message written as "\n".

#include "python/PythonPlugin.h"
#include "python/PythonSettings.h"

#include "host/algorithm/Data.h"
#include "host/algorithm/AlgorithmController.h"
#include "host/algorithm/FactoryRegistry.h"
#include "host/algorithm/IoAlgorithm.h"
#include "host/core/Log.h"
#include "host/core/Platform.h"
#include "host/gui/SettingsDialog.h"
#include "host/plugin/ApplicationController.h"
#include "host/plugin/PluginManager.h"

#include <QApplication>

#include <algorithm>
#include <clocale>
#include <iostream>
#include <memory>
#include <string>

namespace {

using namespace Valdoran;

struct ProbeData : Data {
  explicit ProbeData(int kind) : m_kind(kind) {}
  int kind() const override { return m_kind; }
  int m_kind;
};

std::string escaped(std::string const& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

PythonPlugin* loadPlugin(PluginManager& manager) {
  std::string library = Platform::libraryPath("ValdoranPython");
  // Only the factories the plugin adds are reported, not the host's own.
  auto const before = FactoryRegistry::get().algorithmFactories();
  manager.load(library);
  auto* plugin = manager.find<PythonPlugin>();
  if (!plugin) return nullptr;
  std::cout << "INIT " << manager.plugins().back()->initResult << "\n";
  std::cout << "RUNNING " << plugin->isInterpreterRunning() << "\n";
  if (plugin->interpreter()) std::cout << "VENV " << plugin->interpreter()->virtualEnvironment() << "\n";
  for (auto const* factory : FactoryRegistry::get().algorithmFactories()) {
    if (std::find(before.begin(), before.end(), factory) != before.end()) continue;
    for (auto const& d : factory->algorithmDescriptors()) std::cout << "FACTORY " << d.id << "|" << d.menuPath << "\n";
  }
  return plugin;
}

void run(std::string const& path) {
  auto const* descriptor = FactoryRegistry::get().algorithmDescriptor("PYTHON.PythonScriptIo", false);
  if (!descriptor) {
    std::cout << "NOALGORITHM\n";
    return;
  }
  auto algorithm = descriptor->create(DataList{});
  auto* io = dynamic_cast<IoAlgorithm*>(algorithm.get());
  // Controllers are widgets: like the host, the probe then runs as a Qt
  // application (on the offscreen platform), keeping the C locale it has.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "python_startup_probe";
  char* argv[] = {name, nullptr};
  QApplication qtApplication(argc, argv);
  std::setlocale(LC_ALL, "C");
  auto controller = FactoryRegistry::get().createAlgorithmController(algorithm.get());
  std::cout << "CONTROLLER " << (controller ? "yes" : "no") << "\n";
  io->setLocation(path);
  io->compute();
  std::cout << "STATUS " << io->status() << "\n";
  std::cout << "LOCALE " << std::setlocale(LC_NUMERIC, nullptr) << "\n";
}

void evaluate(PythonPlugin* plugin, std::string const& expression) {
  if (!plugin || !plugin->interpreter()) {
    std::cout << "EVALERROR no interpreter\n";
    return;
  }
  try {
    auto results = plugin->interpreter()->evaluate(
        expression, {{"first", std::make_shared<ProbeData>(1)}, {"second", std::make_shared<ProbeData>(5)}});
    std::cout << "EVAL";
    for (auto const& item : results) std::cout << " " << item->kind();
    std::cout << "\n";
  } catch (std::exception const& e) {
    std::cout << "EVALERROR " << escaped(e.what()) << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  Log::setConsoleOutput(false);
  Log::setThreshold(Log::Trace);
  Log::addSink([](Log::Entry const& entry) {
    std::cout << "LOG " << entry.level << " " << entry.category << "\t" << escaped(entry.message) << std::endl;
  });

  PluginManager manager;
  PythonPlugin* plugin = nullptr;
  ApplicationController application("probe");
  std::unique_ptr<PythonPlugin> second;
  for (int i = 1; i < argc; ++i) {
    std::string command = argv[i];
    if (command == "detect") {
      PythonSettings settings;
      settings.autoDetectPythonEnvironments();
      for (auto const& path : settings.environmentsList()) std::cout << "ENV " << path << "\n";
      std::cout << "ACTIVE " << settings.activeEnvironment.value() << "\n";
    } else if (command == "init") {
      plugin = loadPlugin(manager);
    } else if (command == "init-again") {
      second = std::make_unique<PythonPlugin>();
      int result = second->init();
      std::cout << "INIT2 " << result << "\n";
    } else if (command == "page") {
      auto* schema = SettingsDialog::m_customSettingsSchema.subProperties("Valdoran::PythonSettings");
      std::string label = schema && schema->attributes().count("label") ? schema->attributes().at("label") : "-";
      std::cout << "PAGE " << label << " " << SettingsDialog::m_customSettingsWidgetGenerators.size() << "\n";
    } else if (command == "app") {
      manager.setApplicationController(application);
    } else if (command == "run" && i + 1 < argc) {
      run(argv[++i]);
    } else if (command == "eval" && i + 1 < argc) {
      evaluate(plugin, argv[++i]);
    } else {
      std::cerr << "python_startup_probe: unknown command " << command << "\n";
      return 2;
    }
    std::cout.flush();
  }
  std::cout << "END" << std::endl;
  return 0;
}
