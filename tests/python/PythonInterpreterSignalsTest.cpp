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

TEST_F(PythonInterpreterSignals, AnInterruptibleCallThatACtrlCStoppedEndsAsTheInterruptionWhateverItsCodeMadeOfIt) {
  // Once a KeyboardInterrupt that the code turned into another error, or
  // dropped, ended the call as that error or not at all: a Ctrl-C while
  // SIMUS imported pymust, whose import of numpy turned it into an
  // ImportError, was reported as a missing pymust.
  Valdoran::Test::TemporaryFolder const modules;
  modules.write("ctrl_c.py",
                "import os, signal, time\n"
                "def send_and_wait():\n"
                "    os.kill(os.getpid(), signal.SIGINT)\n"
                "    time.sleep(60)\n");
  modules.write("sends_ctrl_c_on_import.py", "import ctrl_c\nctrl_c.send_and_wait()\n");
  m_python->execute("import sys\nsys.path.insert(0, '" + modules.path() + "')\nimport ctrl_c\n");
  struct Case {
    char const* what;
    std::string stopped;  // defines `stopped()`, which a Ctrl-C stops
    char const* kept;     // what the code made of it, kept in the text
  } const cases[] = {
      // CPython's own C function, as C extensions call it to reach another
      // module's C interface.
      {"turned into an ImportError by PyCapsule_Import",
       "import ctypes\n"
       "capsule_import = ctypes.pythonapi.PyCapsule_Import\n"
       "capsule_import.restype = ctypes.py_object\n"
       "capsule_import.argtypes = [ctypes.c_char_p, ctypes.c_int]\n"
       "def stopped():\n"
       "    capsule_import(b'sends_ctrl_c_on_import.capsule', 0)\n",
       "ImportError: PyCapsule_Import could not import module \"sends_ctrl_c_on_import\""},
      {"caught and dropped",
       "def stopped():\n"
       "    try:\n"
       "        ctrl_c.send_and_wait()\n"
       "    except KeyboardInterrupt:\n"
       "        pass\n",
       nullptr},
      // Python only reports an exception of a finaliser, and goes on.
      {"raised in a finaliser",
       "class Finalised:\n"
       "    def __del__(self):\n"
       "        ctrl_c.send_and_wait()\n"
       "def stopped():\n"
       "    Finalised()\n",
       nullptr},
  };
  std::signal(SIGINT, SIG_DFL);
  for (auto const& c : cases) {
    m_python->execute(c.stopped);
    PythonInterpreter::InterruptibleCalls const interruptible(m_python);
    for (bool const evaluated : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (evaluated ? ", evaluated" : ", executed"));
      try {
        if (evaluated)
          m_python->evaluate("stopped()", {});
        else
          m_python->execute("stopped()");
        ADD_FAILURE() << "the call ended as if no Ctrl-C had come";
      } catch (PythonExit const& exit) {
        EXPECT_EQ(exit.cause(), PythonExit::Interrupt) << exit.what();
        if (c.kept) {
          EXPECT_NE(std::string(exit.what()).find(c.kept), std::string::npos) << exit.what();
        }
      } catch (std::exception const& e) {
        ADD_FAILURE() << "the call ended as another error: " << e.what();
      }
      EXPECT_EQ(handlerOf(SIGINT), SIG_DFL) << "SIGINT is the program's again between calls";
    }
  }
  m_python->execute("sys.path.remove('" + modules.path() + "')\nsys.modules.pop('ctrl_c', None)");
}

}  // namespace
}  // namespace Valdoran
