#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace Valdoran::String {

enum SplitOptions : int { None = 0, SkipEmpty = 1, Trim = 2 };

/// Splits `text` at every occurrence of `separator`. With no options empty
/// tokens are kept, except that an empty text yields no token.
std::vector<std::string> split(std::string_view text, std::string_view separator, int options = None);

std::string join(std::vector<std::string> const& parts, std::string_view separator);

/// `text` made safe to show in a log or on a terminal: control characters
/// (terminal escapes among them; line breaks and tabs excepted), C1 controls
/// and bytes that are not UTF-8 are written as "\xNN" (C1 controls as
/// "\u00NN"), and at most `maxBytes` bytes of the text are shown, followed by
/// " ... (N more bytes)" when it was longer.
std::string printable(std::string_view text, std::size_t maxBytes = 4096);
/// `printable`, with line breaks and tabs escaped too ("\x0A", "\x09"): the
/// text stays on one line, so that text from outside cannot pass for lines
/// of the log's own.
std::string printableLine(std::string_view text, std::size_t maxBytes = 4096);

}  // namespace Valdoran::String
