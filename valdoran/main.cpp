// valdoran: a small host program that loads the system's plugins and runs
// their algorithms from the command line.

#include "DemoCommand.h"
#include "GuiCommand.h"
#include "PluginCatalogue.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/File.h"
#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/plugin/ApplicationController.h"
#include "python/PythonPlugin.h"
#include "python/PythonScriptIoAlgorithm.h"

#include <QApplication>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char const* kUsage =
    "usage: valdoran COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  plugins              load the plugins and list what each one registers\n"
    "  run-script FILE.py   run a Python file in the Python plugin's interpreter\n"
    "  demo [--simus] [OUTPUT.png]\n"
    "                       image a simulated stream of a point-scatterer phantom live, writing\n"
    "                       numbered B-mode PNG frames beside OUTPUT (default ./valdoran-demo.png);\n"
    "                       with --simus its echoes come from the SIMUS simulator (pymust in the\n"
    "                       Python environment), kept in a cache for the next runs\n"
    "  gui [--simus] [--frames N] [--list-widgets]\n"
    "                       the same live imaging in a window: the stream's and the processing's\n"
    "                       controllers beside the latest B-mode frame; --frames N closes it after\n"
    "                       N frames shown, --list-widgets prints its named widgets and controllers\n"
    "                       with their places on the screen once the first frame is shown\n"
    "  -h, --help           show this help\n";

/// Exit code of a command line that cannot be run as given.
constexpr int kUsageError = 2;

/// Names what was wrong with the command line, then shows the usage.
int usageError(std::string const& problem) {
  std::cerr << "valdoran: " << problem << "\n" << kUsage;
  return kUsageError;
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

/// Python statements that tell the user about threads a script left
/// running: Python waits for every non-daemon thread before the program
/// can end. They leave no names behind.
constexpr char const* kReportLeftThreads = R"(
def _valdoran_report_left_threads():
    import sys, threading
    left = [t.name for t in threading.enumerate()
            if t is not threading.main_thread() and not t.daemon and t.is_alive()]
    if left:
        sys.stderr.write("valdoran: the script left %d thread%s running (%s); valdoran ends when %s, "
                         "or press Ctrl-C to stop %s now\n"
                         % (len(left), "" if len(left) == 1 else "s", ", ".join(left),
                            "it ends" if len(left) == 1 else "they end", "it" if len(left) == 1 else "them"))
        sys.stderr.flush()
_valdoran_report_left_threads()
del _valdoran_report_left_threads
)";

/// How a script run ends the program: with an exit status, or, after a
/// KeyboardInterrupt that the script did not handle, by SIGINT itself.
struct ScriptEnd {
  int status;
  bool interrupted;
};

/// Runs a Python file through the Python plugin's script IO algorithm, as
/// the host does when the user opens a ".py" file.
ScriptEnd runFile(std::string const& path) {
  auto const* descriptor = Valdoran::FactoryRegistry::get().algorithmDescriptor("PYTHON.PythonScriptIo", false);
  if (!descriptor) {
    std::cerr << "valdoran: the Python plugin did not start, so no Python script can run\n";
    return {1, false};
  }
  auto algorithm = descriptor->create(Valdoran::DataList{});
  auto* script = dynamic_cast<Valdoran::PythonScriptIoAlgorithm*>(algorithm.get());
  if (!script) return {1, false};
  script->setLocation(path);
  script->compute();
  // A script that ends itself (sys.exit, or an interrupt) ends the program
  // as it would end python3.
  if (auto const status = script->exitStatus()) return {*status, script->interrupted()};
  if (script->status() != Valdoran::Algorithm::Success) {
    std::cerr << "valdoran: the script " << path << " failed\n";
    return {1, false};
  }
  return {0, false};
}

/// Whatever the scripts did, threads they started keep the program alive.
void reportLeftThreads(Valdoran::PythonPlugin const* python) {
  if (!python || !python->interpreter()) return;
  try {
    python->interpreter()->execute(kReportLeftThreads);
  } catch (std::exception const&) {
    // Only a notice: the scripts' own outcome is what counts.
  }
}

/// Runs a Python file after the user's startup script, which the Python
/// plugin runs once it has the application. A startup script that ends
/// itself (sys.exit, or an interrupt) ends the program in its place, as the
/// file would have. The plugins are unloaded when it returns: Python has
/// finished (its threads and exit handlers included).
ScriptEnd runScript(char const* argv0, std::string const& path) {
  Valdoran::PluginManager manager;
  Valdoran::PluginCatalogue catalogue(manager);
  if (!loadPlugins(catalogue, argv0)) return {1, false};
  Valdoran::ApplicationController application("valdoran");
  manager.setApplicationController(application);
  auto const* python = manager.find<Valdoran::PythonPlugin>();
  ScriptEnd end{1, false};
  if (python && python->startupScriptExit()) {
    Valdoran::PythonExit const& exit = *python->startupScriptExit();
    end = {exit.status(), exit.cause() == Valdoran::PythonExit::Interrupt};
  } else {
    end = runFile(path);
  }
  reportLeftThreads(python);
  return end;
}

/// Ends the program by SIGINT with its default action, as python3 ends
/// after an unhandled KeyboardInterrupt: a shell that runs it then sees an
/// interrupted program (status 130), and stops a loop of commands as the
/// user meant, rather than taking it for a program that handled the Ctrl-C.
[[noreturn]] void endByInterrupt() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::signal(SIGINT, SIG_DFL);
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
  std::raise(SIGINT);
  std::exit(128 + SIGINT);
}

/// Reads the options of `gui`; an error message when they are wrong.
std::optional<std::string> parseGuiOptions(std::vector<std::string> const& operands,
                                           Valdoran::GuiCommand::Options& options) {
  for (std::size_t i = 0; i < operands.size(); ++i) {
    std::string const& option = operands[i];
    if (option == "--simus") {
      options.simus = true;
    } else if (option == "--list-widgets") {
      options.listWidgets = true;
    } else if (option == "--frames") {
      if (i + 1 == operands.size()) return "--frames needs a number of frames";
      std::string const& count = operands[++i];
      bool const digits = !count.empty() && count.size() <= 6 &&
                          std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || std::stoi(count) < 1)
        return "--frames needs a number of frames from 1 to 999999, not \"" +
               Valdoran::String::printableLine(count, 200) + "\"";
      options.frameLimit = std::stoi(count);
    } else {
      return "gui does not take \"" + Valdoran::String::printableLine(option, 200) + "\"";
    }
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> const arguments(argv + 1, argv + argc);
  if (arguments.empty()) return usageError("no command given");
  std::string const& command = arguments.front();
  std::size_t const operands = arguments.size() - 1;
  // `demo --simus` may come before or after the output file.
  bool const simus =
      command == "demo" && std::find(arguments.begin() + 1, arguments.end(), "--simus") != arguments.end();
  std::vector<std::string> files;
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (!(command == "demo" && arguments[i] == "--simus")) files.push_back(arguments[i]);
  if (command == "-h" || command == "--help") {
    std::cout << kUsage;
    return 0;
  }
  // Checks that need no plugin come first, so that a wrong command line is
  // told at once.
  Valdoran::GuiCommand::Options guiOptions;
  if (command == "plugins") {
    if (operands != 0) return usageError("plugins takes no arguments");
  } else if (command == "run-script") {
    if (operands != 1)
      return usageError("run-script takes one Python file, " + std::to_string(operands) + " given");
    std::string error;
    if (!Valdoran::Filesystem::File(arguments[1]).readText(Valdoran::Filesystem::File::MaxReadSize, &error)) {
      std::cerr << "valdoran: cannot run " << Valdoran::String::printableLine(arguments[1]) << ": " << error << "\n";
      return kUsageError;
    }
  } else if (command == "demo") {
    if (files.size() > 1)
      return usageError("demo takes at most one output file, " + std::to_string(files.size()) + " given");
  } else if (command == "gui") {
    if (auto problem = parseGuiOptions({arguments.begin() + 1, arguments.end()}, guiOptions)) return usageError(*problem);
    if (!Valdoran::GuiCommand::canOpenWindow(std::cerr)) return 1;
  } else {
    return usageError("unknown command \"" + Valdoran::String::printableLine(command, 200) + "\"");
  }

  if (command == "run-script") {
    ScriptEnd const end = runScript(argv[0], arguments[1]);
    if (end.interrupted) endByInterrupt();
    return end.status;
  }

  // The window's application outlives the plugins, whose widgets need it.
  std::optional<QApplication> application;
  if (command == "gui") application.emplace(argc, argv);
  Valdoran::PluginManager manager;
  Valdoran::PluginCatalogue catalogue(manager);
  if (command == "plugins") {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    catalogue.print(std::cout);
    return 0;
  }
  if (command == "gui") {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    return Valdoran::GuiCommand(guiOptions).run(std::cout, std::cerr);
  }
  Valdoran::DemoCommand demo(files.empty() ? Valdoran::DemoCommand::DefaultOutputPath : files.front(), simus);
  // Checked before the plugins load and anything is computed.
  if (!demo.canWriteOutput(std::cerr)) return 1;
  if (!loadPlugins(catalogue, argv[0])) return 1;
  return demo.run(std::cout, std::cerr);
}
