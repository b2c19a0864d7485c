// valdoran: a small host program that loads the system's plugins and runs
// their algorithms from the command line.

#include "CommandLine.h"
#include "DemoCommand.h"
#include "GuiCommand.h"
#include "PluginCatalogue.h"

#include "host/algorithm/FactoryRegistry.h"
#include "host/core/File.h"
#include "host/core/Log.h"
#include "host/core/String.h"
#include "host/core/TemporaryFile.h"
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

}  // namespace

int main(int argc, char** argv) {
  // A Ctrl-C or SIGTERM that ends the program removes its temporary files
  // first (the images' before they are renamed into place, the Python
  // plugin's helper script, the simulation cache's).
  Valdoran::Filesystem::TemporaryFile::removeOnTermination();
  Valdoran::CommandLine const line = Valdoran::CommandLine::parse({argv + 1, argv + argc});
  switch (line.action()) {
    case Valdoran::CommandLine::Action::ShowUsage:
      std::cout << line.usage();
      return 0;
    case Valdoran::CommandLine::Action::Refuse:
      std::cerr << "valdoran: " << line.problem() << "\n" << line.usage();
      return Valdoran::CommandLine::UsageErrorCode;
    case Valdoran::CommandLine::Action::Run:
      break;
  }
  std::string const& command = line.command();
  // Checks that need no plugin come first, so that what cannot run is told
  // at once.
  if (command == "run-script") {
    std::string error;
    if (!Valdoran::Filesystem::File(line.operands().front())
             .readText(Valdoran::Filesystem::File::MaxReadSize, &error)) {
      std::cerr << "valdoran: cannot run " << Valdoran::String::printableLine(line.operands().front()) << ": "
                << error << "\n";
      return Valdoran::CommandLine::UsageErrorCode;
    }
  } else if (command == "gui") {
    if (!Valdoran::GuiCommand::canOpenWindow(std::cerr)) return 1;
  }

  if (command == "run-script") {
    ScriptEnd const end = runScript(argv[0], line.operands().front());
    if (end.interrupted) endByInterrupt();
    return end.status;
  }

  // The window's application outlives the plugins, whose widgets need it.
  // It gets the program's name alone: the command line was read whole
  // above, and Qt would take some arguments as its own options.
  int applicationArgc = 1;
  std::optional<QApplication> application;
  if (command == "gui") application.emplace(applicationArgc, argv);
  Valdoran::PluginManager manager;
  Valdoran::PluginCatalogue catalogue(manager);
  if (command == "plugins") {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    catalogue.print(std::cout);
    return 0;
  }
  if (command == "gui") {
    if (!loadPlugins(catalogue, argv[0])) return 1;
    Valdoran::GuiCommand::Options options;
    options.simus = line.simus();
    options.frameLimit = line.frameLimit();
    options.listWidgets = line.listWidgets();
    return Valdoran::GuiCommand(options).run(std::cout, std::cerr);
  }
  Valdoran::DemoCommand demo(line.operands().empty() ? Valdoran::DemoCommand::DefaultOutputPath : line.operands().front(),
                             line.simus());
  // Checked before the plugins load and anything is computed.
  if (!demo.canWriteOutput(std::cerr)) return 1;
  if (!loadPlugins(catalogue, argv[0])) return 1;
  return demo.run(std::cout, std::cerr);
}
