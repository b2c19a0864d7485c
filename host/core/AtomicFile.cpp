#include "AtomicFile.h"

#include "Filesystem.h"
#include "OpenDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace Valdoran::Filesystem {
namespace {

/// Times the new file tries to take a name, or what it was exchanged for to
/// take it back, while the name keeps going and coming.
constexpr int kPlacementAttempts = 100;

/// Whether renameat2 failed on its flags, which the file system (or the
/// kernel) does not offer, rather than on the rename itself.
bool flagsRefused(int code) { return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == EXDEV; }

/// How the steps that give the new file the target's name ended. They run
/// while a termination waits for them, so they only make system calls; the
/// message is made from this afterwards.
struct Placement {
  enum class Outcome {
    Placed,
    /// A step failed with `code`.
    Failed,
    /// The name kept going and coming.
    NameKeptTaken,
    /// Something other than a regular file had the name; it has it again.
    Refused,
    /// As `Refused`, and what took the name meanwhile is under the
    /// temporary name now.
    RefusedOtherAside,
    /// As `Refused`, but it could not be put back (`code`; 0 when the name
    /// kept going and coming) and is under the temporary name.
    RefusedNotPutBack,
  };
  Outcome outcome = Outcome::Placed;
  int code = 0;
  /// What had the name; `looked` is false when it could not be looked at.
  mode_t mode = 0;
  bool looked = true;
};

/// The steps that move the new file, at `file`'s name in `folder`, to
/// `target` in the same folder.
class PlacementSteps {
 public:
  PlacementSteps(int folder, TemporaryFile const& file, std::string const& target,
                 std::function<void()> const& puttingBack)
      : m_folder(folder), m_file(file), m_temporary(file.name().c_str()), m_target(target.c_str()),
        m_puttingBack(puttingBack) {}

  /// Over whatever has the name.
  Placement renameOver() const {
    if (renameat(m_folder, m_temporary, m_folder, m_target) == 0) return {};
    return {Placement::Outcome::Failed, errno};
  }

  /// Only in place of a regular file or of nothing. The look before came
  /// earlier, and something else may have taken the name since. Here each
  /// step is one of the file system's own: the new file either exchanges
  /// places with what is at the name, which is then looked at where the
  /// new file was, or takes a name that nothing has.
  Placement overRegularFileOnly() const {
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
      if (renameat2(m_folder, m_temporary, m_folder, m_target, RENAME_EXCHANGE) == 0) return keepRegularFileSwappedOut();
      int code = errno;
      if (code == ENOENT) {
        if (renameat2(m_folder, m_temporary, m_folder, m_target, RENAME_NOREPLACE) == 0) return {};
        code = errno;
        // Something took the name after the exchange found none.
        if (code == EEXIST) continue;
      }
      // Where the file system offers neither, the look just made has to do.
      if (flagsRefused(code)) return renameOver();
      return {Placement::Outcome::Failed, code};
    }
    return {Placement::Outcome::NameKeptTaken};
  }

 private:
  /// After the new file exchanged places with what had the target's name,
  /// now under the temporary name: removes that when it is a regular file,
  /// as a rename over it would have, else puts it back.
  Placement keepRegularFileSwappedOut() const {
    struct stat info {};
    bool const looked = fstatat(m_folder, m_temporary, &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (looked && S_ISREG(info.st_mode)) {
      unlinkat(m_folder, m_temporary, 0);
      return {};
    }
    if (!looked && errno == ENOENT) return {};  // whoever put it there took it away again
    return putBack({Placement::Outcome::Refused, 0, info.st_mode, looked});
  }

  /// Gives the name back to what the new file was exchanged for: in
  /// exchange for whatever has the name now, or, once nothing has, by a
  /// rename that cannot replace anything. Nothing is removed.
  Placement putBack(Placement refused) const {
    for (int attempt = 0; attempt < kPlacementAttempts; ++attempt) {
      if (m_puttingBack) m_puttingBack();
      if (renameat2(m_folder, m_temporary, m_folder, m_target, RENAME_EXCHANGE) == 0) {
        // Something else took the name from the new file meanwhile; it
        // stays under the temporary name.
        if (!m_file.isAt(m_temporary)) refused.outcome = Placement::Outcome::RefusedOtherAside;
        return refused;
      }
      if (errno != ENOENT) return notPutBack(refused, errno);
      // The name is free: the new file was removed or moved away.
      if (m_puttingBack) m_puttingBack();
      if (renameat2(m_folder, m_temporary, m_folder, m_target, RENAME_NOREPLACE) == 0) return refused;
      int const code = errno;
      if (code == ENOENT) {
        // What was exchanged out was taken away from the temporary name:
        // nothing is left to put back, and the new file has the name unless
        // that was freed too.
        return m_file.isAt(m_target) ? Placement{} : refused;
      }
      if (code != EEXIST) return notPutBack(refused, code);
      // Something took the name after it was found free.
    }
    return notPutBack(refused, 0);
  }

  static Placement notPutBack(Placement refused, int code) {
    refused.outcome = Placement::Outcome::RefusedNotPutBack;
    refused.code = code;
    return refused;
  }

  int m_folder;
  TemporaryFile const& m_file;
  char const* m_temporary;
  char const* m_target;
  std::function<void()> const& m_puttingBack;
};

/// Why `placement` did not put the new file at `target`; empty when it did.
std::string placementError(Placement const& placement, Path const& target, Path const& temporary) {
  using Outcome = Placement::Outcome;
  switch (placement.outcome) {
    case Outcome::Placed:
      return {};
    case Outcome::Failed:
      return "cannot write " + target.string() + ": " + std::strerror(placement.code);
    case Outcome::NameKeptTaken:
      return "cannot write " + target.string() + ": something else keeps taking its name";
    default:
      break;
  }
  std::string const what = placement.looked ? entryKind(placement.mode) : "something that cannot be looked at";
  std::string const refused = target.string() + " is " + what + ", not a regular file; it is not replaced";
  if (placement.outcome == Outcome::RefusedOtherAside)
    return refused + " (what took its name meanwhile is at " + temporary.string() + ")";
  if (placement.outcome == Outcome::RefusedNotPutBack) {
    std::string const why = placement.code != 0 ? std::strerror(placement.code) : "its name keeps going and coming";
    return refused + ", but it could not be put back (" + why + ") and is at " + temporary.string();
  }
  return refused;
}

}  // namespace

AtomicFile::AtomicFile(Path target, mode_t permissions, Replace replace)
    : m_target(std::move(target)), m_replace(replace) {
  std::filesystem::path const path(m_target.string());
  m_name = path.filename().string();
  std::string const parent = path.has_parent_path() ? path.parent_path().string() : ".";
  m_folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0 || m_name.empty()) {
    fail("cannot create a temporary file beside " + m_target.string() + ": " +
         (m_name.empty() ? std::string("no file name") : std::strerror(errno)));
    return;
  }
  create(permissions);
}

AtomicFile::AtomicFile(OpenDirectory const& folder, std::string name, mode_t permissions, Replace replace)
    : m_target(folder.path() / name), m_name(std::move(name)), m_replace(replace) {
  m_folder = fcntl(folder.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) {
    fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(errno));
    return;
  }
  create(permissions);
}

void AtomicFile::create(mode_t permissions) {
  m_file.emplace(m_folder, m_name + ".tmp-%%%%%%%%%%%%", permissions);
  if (int const code = m_file->creationError(); code != 0) {
    m_file.reset();
    fail("cannot create a temporary file beside " + m_target.string() + ": " + std::strerror(code));
  }
}

AtomicFile::~AtomicFile() {
  discard();
  if (m_folder >= 0) close(m_folder);
}

void AtomicFile::fail(std::string what) {
  m_failed = true;
  m_error = std::move(what);
}

void AtomicFile::discard() { m_file.reset(); }

bool AtomicFile::write(void const* data, std::size_t size) {
  if (m_failed) return false;
  if (m_file->write(data, size)) return true;
  fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
  return false;
}

bool AtomicFile::mayReplaceTarget() {
  if (m_replace == Replace::Anything) return true;
  struct stat info {};
  if (fstatat(m_folder, m_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    fail("cannot write " + m_target.string() + ": " + std::strerror(errno));
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  fail(m_target.string() + " is " + entryKind(info.st_mode) + ", not a regular file; it is not replaced");
  return false;
}

bool AtomicFile::placeNewFile() {
  PlacementSteps const steps(m_folder, *m_file, m_name, m_puttingBack);
  // A termination that already took the temporary file ends the process.
  Placement placement{Placement::Outcome::Failed, EINTR};
  m_file->whileHeld([&] {
    placement = m_replace == Replace::Anything ? steps.renameOver() : steps.overRegularFileOnly();
  });
  std::string error = placementError(placement, m_target, m_target.parentPath() / m_file->name());
  if (error.empty()) return true;
  fail(std::move(error));
  return false;
}

bool AtomicFile::commit() {
  if (m_failed) {
    discard();
    return false;
  }
  // Flushed before the rename: a crash afterwards must not leave an empty
  // file where the old one was, and errors that only the flush or the close
  // report (a full disk, a quota) keep the old file.
  // (EINVAL: a file system that has nothing to flush.)
  bool const flushed = fsync(m_file->descriptor()) == 0 || errno == EINVAL;
  int const flushError = errno;
  bool const closed = m_file->close();
  if (!flushed || !closed) {
    fail("cannot write " + m_target.string() + ": " + std::strerror(flushed ? errno : flushError));
    discard();
    return false;
  }
  if (!mayReplaceTarget()) {
    discard();
    return false;
  }
  if (m_replacing) m_replacing();
  // Whatever the outcome, the temporary name keeps the new file only where
  // nothing else took it; only then does `discard` remove it.
  if (!placeNewFile()) {
    discard();
    return false;
  }
  m_file->forget();
  m_file.reset();
  // Nothing more can be written or committed.
  m_failed = true;
  m_error.clear();
  return true;
}

}  // namespace Valdoran::Filesystem
