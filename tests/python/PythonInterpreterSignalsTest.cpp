// How Python code that the real embedded interpreter runs for the program
// meets the program's own handling of SIGINT and SIGTERM.

#include "StartupProbe.h"

#include "tests/support/EmbeddedPython.h"

#include "host/core/InterruptHandlingGuard.h"
#include "python/PythonExit.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace Valdoran {
namespace {

/// The handler `signal` has in the process now.
void (*handlerOf(int signal))(int) {
  struct sigaction action {};
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

/// A handler of the program's own, which does nothing.
void programHandler(int) {}

class PythonInterpreterSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    m_python = Valdoran::Test::EmbeddedPython::get().interpreter();
    if (!m_python) GTEST_SKIP() << "Python did not start in " << Valdoran::Test::EmbeddedPython::get().environment();
  }

  PythonInterpreter* m_python = nullptr;
  // Whatever the test runner left them at, the cases start from the
  // default actions and leave the runner's in place afterwards.
  InterruptHandlingGuard const m_interrupt{SIGINT};
  InterruptHandlingGuard const m_termination{SIGTERM};
};

TEST_F(PythonInterpreterSignals, CodeRunForTheProgramLeavesTheProgramItsHandlingOfSigintAndSigterm) {
  // Once importing Python's signal module (as numpy's testing does, which
  // pymust imports) took SIGINT over for good: a Ctrl-C was only noted for
  // Python code that never ran, and the program went on.
  Valdoran::Test::TemporaryFolder const modules;
  modules.write("installs_handlers.py",
                "import signal\n"
                "signal.signal(signal.SIGINT, signal.default_int_handler)\n"
                "signal.signal(signal.SIGTERM, lambda *arguments: None)\n");
  m_python->execute("import sys\nsys.path.insert(0, '" + modules.path() + "')\n");
  struct Case {
    char const* what;
    std::string code;
  } const cases[] = {
      {"the signal module imported", "import signal"},
      {"a module that installs handlers imported", "import installs_handlers"},
      {"a Python handler installed", "import signal\nsignal.signal(signal.SIGTERM, lambda *arguments: None)"},
      {"KeyboardInterrupt asked for", "import signal\nsignal.signal(signal.SIGINT, signal.default_int_handler)"},
      {"ignoring asked for",
       "import signal\nsignal.signal(signal.SIGINT, signal.SIG_IGN)\nsignal.signal(signal.SIGTERM, signal.SIG_IGN)"},
  };
  for (auto const& c : cases) {
    for (auto const program : {SIG_DFL, SIG_IGN, &programHandler}) {
      SCOPED_TRACE(std::string(c.what) + (program == SIG_DFL ? ", default actions"
                                          : program == SIG_IGN ? ", ignored"
                                                               : ", handled by the program"));
      std::signal(SIGINT, program);
      std::signal(SIGTERM, program);
      m_python->execute("import sys\nsys.modules.pop('installs_handlers', None)");
      m_python->execute(c.code);
      EXPECT_EQ(handlerOf(SIGINT), program);
      EXPECT_EQ(handlerOf(SIGTERM), program);
      // Python's record agrees with the process (where the program did not
      // change the handling behind Python's back, as the cases here do).
      if (program == SIG_DFL) {
        EXPECT_NO_THROW(m_python->execute("import signal\n"
                                          "for s in (signal.SIGINT, signal.SIGTERM):\n"
                                          "    assert signal.getsignal(s) == signal.SIG_DFL, signal.getsignal(s)\n"));
      }
    }
  }
  m_python->execute("sys.path.remove('" + modules.path() + "')\nsys.modules.pop('installs_handlers', None)");
}

TEST_F(PythonInterpreterSignals, ACtrlCWhileCodeRunsForTheProgramEndsItAsTheDefaultActionDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::signal(SIGINT, SIG_DFL);
        PythonInterpreter* const python = Valdoran::Test::EmbeddedPython::get().interpreter();
        try {
          if (python) python->execute("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(60)\n");
        } catch (std::exception const& e) {
          std::fprintf(stderr, "the Ctrl-C was taken as: %s\n", e.what());
        }
        std::_Exit(1);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

TEST_F(PythonInterpreterSignals, WhileCallsAreInterruptibleACtrlCStopsTheirCodeAsAKeyboardInterrupt) {
  std::signal(SIGINT, SIG_DFL);
  {
    PythonInterpreter::InterruptibleCalls const interruptible(m_python);
    try {
      m_python->execute("import os, signal, time\nos.kill(os.getpid(), signal.SIGINT)\ntime.sleep(60)\n");
      ADD_FAILURE() << "the code ran to its end";
    } catch (PythonExit const& exit) {
      EXPECT_EQ(exit.cause(), PythonExit::Interrupt) << exit.what();
    }
    EXPECT_EQ(handlerOf(SIGINT), SIG_DFL) << "SIGINT is the program's again between calls";
  }
  // Not interruptible any more: Python leaves SIGINT to the program.
  m_python->execute("import signal\nhandler = signal.getsignal(signal.SIGINT)\n");
  EXPECT_NO_THROW(m_python->execute("assert handler == signal.SIG_DFL, handler\n"));
  EXPECT_EQ(handlerOf(SIGINT), SIG_DFL);
}

}  // namespace
}  // namespace Valdoran
