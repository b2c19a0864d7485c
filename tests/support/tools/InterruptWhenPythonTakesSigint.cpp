// Preloaded (LD_PRELOAD) into a program under test: the first time the
// program gives SIGINT a handler of the Python library's own (Python taking
// Ctrl-C over to raise KeyboardInterrupt), a SIGINT follows at once, as a
// Ctrl-C in that very moment would.

#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> interrupted{false};

bool isPythonsHandler(struct sigaction const* action) {
  if (!action || (action->sa_flags & SA_SIGINFO) || action->sa_handler == SIG_DFL || action->sa_handler == SIG_IGN)
    return false;
  Dl_info info{};
  return dladdr(reinterpret_cast<void*>(action->sa_handler), &info) != 0 && info.dli_fname &&
         std::strstr(info.dli_fname, "libpython") != nullptr;
}

}  // namespace

extern "C" int sigaction(int signal, struct sigaction const* action, struct sigaction* previous) {
  using Sigaction = int (*)(int, struct sigaction const*, struct sigaction*);
  static auto const next = reinterpret_cast<Sigaction>(dlsym(RTLD_NEXT, "sigaction"));
  int const result = next(signal, action, previous);
  if (result == 0 && signal == SIGINT && isPythonsHandler(action) && !interrupted.exchange(true))
    kill(getpid(), SIGINT);
  return result;
}
