#include "SigintKeptFromPython.h"

#include "host/core/InterruptHandlingGuard.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

namespace Valdoran::PythonEmbedding {
namespace {

std::atomic<bool> noted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler sets it");

void noteInterrupt(int) { noted.store(true); }

}  // namespace

SigintKeptFromPython::SigintKeptFromPython() {
  if (sigaction(SIGINT, nullptr, &m_previous) != 0) return;
  if (InterruptHandlingGuard::handlingOf(m_previous) != InterruptHandlingGuard::Handling::Default) return;
  noted.store(false);
  struct sigaction action {};
  action.sa_handler = noteInterrupt;
  sigemptyset(&action.sa_mask);
  // Python's start-up reads files: a Ctrl-C must not fail its calls.
  action.sa_flags = SA_RESTART;
  m_kept = sigaction(SIGINT, &action, nullptr) == 0;
}

SigintKeptFromPython::~SigintKeptFromPython() {
  if (!m_kept) return;
  sigaction(SIGINT, &m_previous, nullptr);
  // To the process, as the Ctrl-C came: a thread that blocks SIGINT would
  // keep one raised in it pending.
  if (noted.exchange(false)) kill(getpid(), SIGINT);
}

}  // namespace Valdoran::PythonEmbedding
