#pragma once

#include "Path.h"

namespace Valdoran::Filesystem {

/// The system's directory for temporary files ($TMPDIR, else /tmp).
Path tempDirectory();
/// `pattern` with every "%" replaced by a random hexadecimal digit.
Path randomPath(Path const& pattern);

}  // namespace Valdoran::Filesystem
