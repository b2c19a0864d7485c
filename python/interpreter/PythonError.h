#pragma once

#include <string>

namespace Valdoran::PythonEmbedding {

/// Takes the pending Python exception (the caller holds the lock) and returns
/// its text as Python would print it, traceback included; clears it. Never
/// prints, so a SystemExit does not end the host process.
std::string takePythonErrorText();

/// Takes the pending Python exception (the caller holds the lock) and throws
/// it with its text (`takePythonErrorText`): a SystemExit or a
/// KeyboardInterrupt (not one of its subclasses, which python3 reports as
/// errors) as `PythonExit`, with the exit status and message that the
/// python3 command would end with, anything else as std::runtime_error.
[[noreturn]] void throwPythonError();

/// Writes `text` to Python's sys.stderr (the caller holds the lock), to the
/// process's standard error when Python has none.
void writeToStandardError(std::string const& text);

}  // namespace Valdoran::PythonEmbedding
