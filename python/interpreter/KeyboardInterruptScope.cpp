#include "KeyboardInterruptScope.h"

#include "PythonSignalModule.h"

#include <csignal>
#include <utility>

namespace Valdoran::PythonEmbedding {

using Handling = InterruptHandlingGuard::Handling;

KeyboardInterruptScope::KeyboardInterruptScope() : m_previous(std::in_place) {
  // A Ctrl-C that Python noted before is raised by this call instead, and
  // stays pending: the code does not run, and the run ends by it.
  if (m_previous->previous() == Handling::Default)
    PythonSignalModule::setHandler(SIGINT, "default_int_handler");
}

KeyboardInterruptScope::~KeyboardInterruptScope() {
  FetchedError ended;
  Handling const handling = m_previous->previous();
  // From here on a Ctrl-C meets the program's own handling...
  m_previous.reset();
  // ...and one that came before, which Python only noted, is raised now.
  if (PyErr_CheckSignals() != 0) {
    FetchedError interruption;
    if (!ended) ended = std::move(interruption);
  }
  // Tells Python how SIGINT is handled again, so that its record and the
  // process agree.
  if (!PythonSignalModule::record(SIGINT, handling)) PyErr_Clear();
  ended.restore();
}

}  // namespace Valdoran::PythonEmbedding
