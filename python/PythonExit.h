#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace Valdoran {

/// Python code ended in one of the ways that set the python3 command's exit
/// status: `sys.exit` (SystemExit) or an interrupt (KeyboardInterrupt). The
/// interpreter throws it in place of an ordinary Python error, so that a
/// program running a script can end as python3 would.
class PythonExit : public std::runtime_error {
 public:
  enum Cause { Exit, Interrupt };

  /// `text`: Python's text of the exception, traceback included.
  PythonExit(Cause cause, int status, std::optional<std::string> message, std::string const& text)
      : std::runtime_error(text), m_cause(cause), m_status(status), m_message(std::move(message)) {}

  Cause cause() const { return m_cause; }
  /// What python3 would pass to exit(): for `sys.exit`, 0 without a code or
  /// with None, the number given, 1 for anything else; 130 (128 + SIGINT)
  /// for an interrupt, which python3 ends by SIGINT itself: a shell shows
  /// that as 130.
  int status() const { return m_status; }
  /// What python3 prints on standard error, followed by a line break, for a
  /// `sys.exit` whose code is neither None nor a number: that code's text.
  std::optional<std::string> const& message() const { return m_message; }

 private:
  Cause m_cause;
  int m_status;
  std::optional<std::string> m_message;
};

}  // namespace Valdoran
