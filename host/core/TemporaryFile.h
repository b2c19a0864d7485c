#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Valdoran::Filesystem {

struct TemporaryFileSlot;

/// A file of this process's own that lives under a fresh name in a folder
/// for a while: its owner removes it again, or moves it into place and
/// `forget`s it. It is created under a name that nothing had, never through
/// a link, with `permissions` less the process's umask; when the object
/// goes, the file is removed if its name still holds it (never what
/// something else put there), and only by the process that made it: a
/// child forked meanwhile leaves it.
///
/// While it exists it is registered, so that a program that asked for it
/// (`removeOnTermination`) also removes it when SIGINT or SIGTERM ends the
/// program. Steps that move the file or put something else at its name run
/// through `whileHeld`; a termination meanwhile waits for them and then
/// finds at the name what they left.
class TemporaryFile {
 public:
  /// From now on, while temporary files exist, SIGINT and SIGTERM whose
  /// action is the default one (ending the process) get a handler that
  /// removes them, each only while its name still holds it and only in the
  /// process that made it (not in a child forked meanwhile), and then ends
  /// the process by the same signal with its default action, so that its
  /// end looks as it did (a shell shows 130 after a Ctrl-C). A signal with
  /// any other action (ignored, or handled by the program or by Python's
  /// signal module) keeps it: that handler decides, and a program that goes
  /// on or unwinds removes its files itself. Once the last temporary file
  /// has gone, the default action is put back: code that looks for it
  /// (Python's signal module takes SIGINT over only then) finds it. Code
  /// that saved the handler while a file existed and puts it back later
  /// leaves it in place, where it acts as the default action does, except
  /// that Python's signal module then does not take SIGINT over. The
  /// handler makes only async-signal-safe calls.
  ///
  /// For programs: a library in someone else's program leaves their
  /// signals alone.
  static void removeOnTermination();

  /// Removes the files of this process at once, as a termination does
  /// (each only while its name still holds it), and from then on makes no
  /// new one: their creation fails with EINTR. For a program about to end
  /// by `_exit` while its other threads still run, which destroys no
  /// object. Makes only async-signal-safe calls.
  static void removeAllBeforeExit();

  /// Creates the file in the folder open at `folder` (which is not reached
  /// by its path) under a name made from `pattern`, each '%' a random
  /// hexadecimal digit, open for writing. `creationError` tells when no
  /// file could be made; EINTR once a termination that removes the files
  /// has begun in another thread, which would leave a file made now behind.
  TemporaryFile(int folder, std::string const& pattern, mode_t permissions);
  ~TemporaryFile();
  TemporaryFile(TemporaryFile const&) = delete;
  TemporaryFile& operator=(TemporaryFile const&) = delete;

  /// The errno of the failed creation; 0 once the file is made.
  int creationError() const { return m_error; }
  /// Its name in the folder.
  std::string const& name() const { return m_name; }
  /// Open for writing until `close`; -1 when none.
  int descriptor() const { return m_fd; }

  /// Appends bytes; false (with errno) when a write fails.
  bool write(void const* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  /// Closes the descriptor; the file stays. False (with errno) when the
  /// close reports an error.
  bool close();

  /// Whether the entry `entry` of the folder is this file (by its device
  /// and inode, never following a link). Makes only a system call.
  bool isAt(char const* entry) const;

  /// Runs `steps`, which move the file or put something else at its name
  /// (renames, exchanges), with SIGINT and SIGTERM blocked in this thread
  /// and a termination in any other waiting until they are done. They make
  /// system calls only: no allocation, no lock, nothing that could wait
  /// for a thread that the waiting termination interrupted. False, with
  /// nothing run, once a termination has taken the file.
  template <class Steps>
  bool whileHeld(Steps&& steps) {
    if (!hold()) return false;
    struct Release {
      TemporaryFile& file;
      ~Release() { file.unhold(); }
    } const release{*this};
    steps();
    return true;
  }

  /// The file has left its name for good (it was moved into place, or the
  /// name holds something else now): nothing is removed, neither when the
  /// object goes nor on a termination. In a child forked meanwhile it only
  /// closes the child's descriptors: it takes no lock there, which another
  /// thread of the parent may have held at the fork.
  void forget();

 private:
  /// Makes the file under `name`; 0 or the errno of the failure.
  int create(std::string const& name, mode_t permissions);
  /// Whether this is the process that made the file, not a child forked
  /// since.
  bool inOwnProcess() const;
  bool hold();
  void unhold();

  int m_folder = -1;
  int m_fd = -1;
  /// Open on the file while it is registered.
  int m_pin = -1;
  int m_error = 0;
  std::string m_name;
  pid_t m_process = 0;
  TemporaryFileSlot* m_slot = nullptr;
  /// A termination took the slot, and may still use the folder.
  bool m_taken = false;
  /// The thread's signal mask while the steps are held.
  sigset_t m_mask{};
};

}  // namespace Valdoran::Filesystem
