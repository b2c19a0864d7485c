#pragma once

#include <string>

namespace Valdoran::PythonEmbedding {

/// Takes the pending Python exception (the caller holds the lock) and returns
/// its text as Python would print it, traceback included; clears it. Never
/// prints, so a SystemExit does not end the host process.
std::string takePythonErrorText();

}  // namespace Valdoran::PythonEmbedding
