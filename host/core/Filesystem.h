#pragma once

#include "Path.h"

#include <sys/types.h>

namespace Valdoran::Filesystem {

/// The system's directory for temporary files: $TMPDIR when it names a
/// directory, else /tmp (with a warning, once per value, when TMPDIR is set
/// but names none).
Path tempDirectory();
/// `pattern` with every "%" replaced by a random hexadecimal digit.
Path randomPath(Path const& pattern);
/// What an entry of `mode` (as lstat gives it, a link not followed) is, for
/// messages: "a regular file", "a directory", "a symbolic link", "a FIFO",
/// "a socket", "a character device" or "a block device".
char const* entryKind(mode_t mode);

}  // namespace Valdoran::Filesystem
