#pragma once

#include "Path.h"

namespace Valdoran::Filesystem {

/// The system's directory for temporary files: $TMPDIR when it names a
/// directory, else /tmp (with a warning, once per value, when TMPDIR is set
/// but names none).
Path tempDirectory();
/// `pattern` with every "%" replaced by a random hexadecimal digit.
Path randomPath(Path const& pattern);

}  // namespace Valdoran::Filesystem
