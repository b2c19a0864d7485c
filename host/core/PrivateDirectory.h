#pragma once

#include "OpenDirectory.h"
#include "Path.h"

#include <optional>
#include <string>
#include <vector>

namespace Valdoran::Filesystem {

/// A chain of folders below a shared place such as the system's temporary
/// directory, which only the calling user can reach into. In a folder that
/// others can write to (/tmp), anyone may create a name first, as a link to
/// somewhere else or as a folder of their own, so that what is written,
/// read or deleted there would land elsewhere or come from them. Every level
/// is therefore opened relative to the one above without following links,
/// and must be a directory owned by the calling user; levels that others
/// could write to are made owner-only. The last level is handed back open:
/// work done relative to it stays in the folder that was checked, even if
/// its path is changed afterwards.
class PrivateDirectory {
 public:
  enum class Status {
    /// Every level is a private directory of the calling user.
    Ready,
    /// A level does not exist (and was not to be created).
    Missing,
    /// A level is a link, not a directory, another user's, not a plain
    /// name, or could not be created or opened: do not use the path.
    Refused,
  };

  struct Result {
    Status status = Status::Refused;
    /// `base` joined with the levels.
    Path path;
    /// Why the path is missing or refused; empty when it is ready.
    std::string reason;
    /// The last level, open, when it is ready.
    std::optional<OpenDirectory> directory;
  };

  /// Walks `levels` (plain names, one folder each) below `base`, which is
  /// trusted as it is (a link there is followed). With `create`, missing
  /// levels are created with mode 0700. An existing level owned by the
  /// calling user that others can read or write is changed to 0700.
  static Result open(Path const& base, std::vector<std::string> const& levels, bool create);
  /// One level more, `name`, below the private directory `parent`, checked
  /// and created as by the walk above.
  static Result open(OpenDirectory const& parent, std::string const& name, bool create);
};

}  // namespace Valdoran::Filesystem
