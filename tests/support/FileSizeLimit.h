#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace Valdoran::Test {

/// While it lives, no file that this process, or a program it starts, writes
/// can grow beyond `bytes`, as a full disk or a quota would stop it: SIGXFSZ
/// is ignored, so that the write past the limit fails (EFBIG) instead of
/// killing the writer. Both are inherited by programs started meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_previous);
    m_previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = m_previous;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_previous);
    signal(SIGXFSZ, m_previousHandler);
  }
  FileSizeLimit(FileSizeLimit const&) = delete;
  FileSizeLimit& operator=(FileSizeLimit const&) = delete;

 private:
  rlimit m_previous{};
  sighandler_t m_previousHandler = SIG_DFL;
};

}  // namespace Valdoran::Test
