#pragma once

#include "Path.h"

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace Valdoran::Filesystem {

class OpenDirectory;

/// Writes a file under a temporary name beside its target and renames it
/// into place on `commit`, so that a reader, in this process or another,
/// sees the old file or the whole new one, never a part of it, and a crash
/// or a failed write (a full disk, a quota, a file-size limit) leaves the
/// old file as it was and no half-written file under the target's name. The
/// temporary file is created under a fresh name, never through a link, with
/// `permissions` less the process's umask (owner-only by default); the
/// committed file keeps them. Without a successful commit the temporary file
/// is removed when the object goes.
///
/// Creation, renaming and removal all work relative to the folder's open
/// descriptor, so a folder swapped for a link meanwhile cannot redirect
/// them.
class AtomicFile {
 public:
  /// The file at `target`; its folder is opened as the path names it.
  explicit AtomicFile(Path target, mode_t permissions = 0600);
  /// The file `name` directly in `folder`, which is not reached by its path
  /// again.
  AtomicFile(OpenDirectory const& folder, std::string name, mode_t permissions = 0600);
  ~AtomicFile();
  AtomicFile(AtomicFile const&) = delete;
  AtomicFile& operator=(AtomicFile const&) = delete;

  /// Appends bytes; false once anything failed (then later writes and the
  /// commit fail too).
  bool write(void const* data, std::size_t size);
  bool write(std::string_view text) { return write(text.data(), text.size()); }
  /// Replaces the target by what was written once it is on the disk; false
  /// when the temporary file could not be created, a write, the flush to
  /// the disk, the close or the rename failed.
  bool commit();

  /// Why the last failing call failed, naming the target.
  std::string const& error() const { return m_error; }

 private:
  /// Creates the temporary file in the folder open at `m_folder`.
  void create(mode_t permissions);
  void fail(std::string what);
  void discard();

  /// The target's full path, for messages.
  Path m_target;
  /// The target's and the temporary file's names in the folder.
  std::string m_name;
  std::string m_temporary;
  int m_folder = -1;
  int m_fd = -1;
  bool m_failed = false;
  std::string m_error;
};

}  // namespace Valdoran::Filesystem
