/*
 * Checks a chain of folders below a base path, one level at a time, so that every level is a
 * directory owned by the calling user and open to no one else. The first `open` opens the base and
 * calls the second `open` for each level, always relative to the descriptor of the level above.
 * Every check is made on the opened descriptor. `stop` turns any failure into a result that
 * carries a reason and no open directory.
 */
#include "PrivateDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Valdoran::Filesystem {
namespace {

// Empty, ".", "..", a slash or a NUL would make a level leave its parent or span more than one
// folder.
bool isPlainName(std::string const& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

PrivateDirectory::Result stop(PrivateDirectory::Result result, PrivateDirectory::Status status, std::string reason) {
  result.status = status;
  result.reason = result.path.string() + ": " + std::move(reason);
  // A result that is not Ready never carries an open directory.
  result.directory.reset();
  return result;
}

}  // namespace

PrivateDirectory::Result PrivateDirectory::open(Path const& base, std::vector<std::string> const& levels,
                                                bool create) {
  Result result;
  result.path = base;
  std::string error;
  result.directory = OpenDirectory::open(base, &error);
  if (!result.directory) return stop(std::move(result), Status::Refused, std::strerror(errno));
  for (auto const& name : levels) {
    Result next = open(*result.directory, name, create);
    // The first level that fails ends the walk; its result names the path of that level.
    if (next.status != Status::Ready) return next;
    // The new result replaces the previous one, so only the last level is held open at the end.
    result = std::move(next);
  }
  result.status = Status::Ready;
  return result;
}

PrivateDirectory::Result PrivateDirectory::open(OpenDirectory const& parent, std::string const& name, bool create) {
  Result result;
  result.path = parent.path() / name;
  if (!isPlainName(name)) return stop(std::move(result), Status::Refused, "not a plain folder name");
  // EEXIST is accepted because an existing level gets the same checks as a new one below.
  if (create && !parent.createDirectory(name, 0700) && errno != EEXIST)
    return stop(std::move(result), Status::Refused, std::string("cannot be created: ") + std::strerror(errno));
  result.directory = parent.openDirectory(name);
  if (!result.directory) {
    int const code = errno;
    // With `create`, a level that is missing just after its creation counts as Refused, not as
    // Missing.
    if (code == ENOENT) return stop(std::move(result), create ? Status::Refused : Status::Missing, "does not exist");
    if (code == ELOOP || code == ENOTDIR) return stop(std::move(result), Status::Refused, "is a link or not a directory");
    return stop(std::move(result), Status::Refused, std::strerror(code));
  }
  int const fd = result.directory->descriptor();
  struct stat info {};
  // The checks use the descriptor, not the name, so they hold for the folder that was actually
  // opened.
  if (fstat(fd, &info) != 0) return stop(std::move(result), Status::Refused, std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return stop(std::move(result), Status::Refused, "is not a directory");
  if (info.st_uid != geteuid()) return stop(std::move(result), Status::Refused, "belongs to another user");
  // Any group or other bit forces 0700: 0755 & 077 is 055, so it is changed, while 0700 & 077 is 0
  // and it is left as is.
  if ((info.st_mode & 077) != 0 && fchmod(fd, 0700) != 0)
    return stop(std::move(result), Status::Refused, std::string("cannot be made private: ") + std::strerror(errno));
  result.status = Status::Ready;
  return result;
}

}  // namespace Valdoran::Filesystem
