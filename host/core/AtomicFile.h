#pragma once

#include "Path.h"
#include "TemporaryFile.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Valdoran::Filesystem {

class OpenDirectory;

/// Writes a file under a temporary name beside its target and renames it
/// into place on `commit`, so that a reader, in this process or another,
/// sees the old file or the whole new one, never a part of it, and a crash
/// or a failed write (a full disk, a quota, a file-size limit) leaves the
/// old file as it was and no half-written file under the target's name. The
/// temporary file is a `TemporaryFile`: created under a fresh name, never
/// through a link, with `permissions` less the process's umask (owner-only
/// by default), which the committed file keeps; without a successful commit
/// it is removed when the object goes, and in a program that asked for it
/// also when SIGINT or SIGTERM ends the program first.
///
/// Creation, renaming and removal all work relative to the folder's open
/// descriptor, so a folder swapped for a link meanwhile cannot redirect
/// them.
class AtomicFile {
 public:
  /// What `commit` may put the new file in place of.
  enum class Replace {
    /// Whatever has the target's name; a link there is replaced, never
    /// followed.
    Anything,
    /// A regular file or nothing. Anything else at the name (a link of any
    /// kind, a directory, a FIFO, a socket, a device) is kept as it is and
    /// the commit fails, saying what is there: for names that come from
    /// outside, which something else may take after they were checked. The
    /// new file takes the name by exchanging places with what is there,
    /// which is then looked at and put back unless it is a regular file, or
    /// by a rename that cannot replace anything; only on file systems that
    /// offer neither is the name looked at right before a plain rename,
    /// which leaves the moment between the two open.
    ///
    /// What was exchanged out goes back in exchange for the new file, or,
    /// when the name has become free meanwhile (the new file removed or
    /// moved away by someone else), by a rename that cannot replace
    /// anything; the two are tried again while the name keeps going and
    /// coming. Neither it nor anything else is ever removed, so what remains
    /// possible is an entry under the temporary name, which the error
    /// gives: what another process put at the name between the two
    /// exchanges (the entry that was exchanged out has the name back), or
    /// the entry that was exchanged out when it could not be put back (a
    /// rename that fails, or a name that keeps going and coming). A process
    /// killed between the two exchanges (SIGKILL, a crash, or SIGINT and
    /// SIGTERM with their default action) leaves what was exchanged out
    /// under the temporary name and the new file at the name; after
    /// `TemporaryFile::removeOnTermination`, SIGINT and SIGTERM wait for
    /// the steps of the commit to end.
    RegularFileOnly,
  };

  /// The file at `target`; its folder is opened as the path names it.
  explicit AtomicFile(Path target, mode_t permissions = 0600, Replace replace = Replace::Anything);
  /// The file `name` directly in `folder`, which is not reached by its path
  /// again.
  AtomicFile(OpenDirectory const& folder, std::string name, mode_t permissions = 0600,
             Replace replace = Replace::Anything);
  ~AtomicFile();
  AtomicFile(AtomicFile const&) = delete;
  AtomicFile& operator=(AtomicFile const&) = delete;

  /// Appends bytes; false once anything failed (then later writes and the
  /// commit fail too).
  bool write(void const* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  /// Replaces the target by what was written once it is on the disk; false
  /// when the temporary file could not be created, a write, the flush to
  /// the disk, the close or the rename failed, or the target's name holds
  /// something that `Replace` keeps.
  bool commit();

  /// Why the last failing call failed, naming the target.
  std::string const& error() const { return m_error; }

  /// Runs inside `commit` after the look at the target's name and right
  /// before the new file takes it: the moment in which another process may
  /// put something else there. Lets tests be that process.
  void onReplacing(std::function<void()> hook) { m_replacing = std::move(hook); }
  /// Runs inside `commit` right before each step that puts back what the
  /// new file was exchanged for and does not replace (an exchange, or a
  /// rename into the freed name): the moments in which another process may
  /// take or free the name. Lets tests be that process; it runs while a
  /// termination waits for the commit.
  void onPuttingBack(std::function<void()> hook) { m_puttingBack = std::move(hook); }

 private:
  /// Creates the temporary file in the folder open at `m_folder`.
  void create(mode_t permissions);
  void fail(std::string what);
  void discard();
  /// Whether the entry at the target's name may be replaced; fails (with
  /// the reason) when not.
  bool mayReplaceTarget();
  /// Moves the new file to the target's name, as `Replace` allows; fails
  /// (with the reason) when not.
  bool placeNewFile();

  /// The target's full path, for messages.
  Path m_target;
  /// The target's name in the folder.
  std::string m_name;
  int m_folder = -1;
  std::optional<TemporaryFile> m_file;
  Replace m_replace = Replace::Anything;
  std::function<void()> m_replacing;
  std::function<void()> m_puttingBack;
  bool m_failed = false;
  std::string m_error;
};

}  // namespace Valdoran::Filesystem
