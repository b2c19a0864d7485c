/*
 * Splits and joins strings and escapes text for logs. `escaped` walks the text one UTF-8 sequence
 * at a time through `utf8Sequence`, copies printable characters, writes hex escapes for invalid
 * bytes and controls, and stops at `maxBytes` without cutting a character. `printable` and
 * `printableLine` differ only in whether line breaks and tabs are kept. `split` passes each token
 * through one lambda that applies `Trim` and `SkipEmpty`.
 */
#include "String.h"

#include <cstdio>

namespace Valdoran::String {
namespace {

std::string_view trim(std::string_view s) {
  auto const space = " \t\r\n";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  // The last non-space exists once a first one was found; e.g. "  ab " gives first 2, last 3, so
  // substr(2, 2) is "ab".
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

std::string hexEscape(char const* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

/// Length of the UTF-8 sequence that starts `text` and its code point; 0
/// when it is not a valid, shortest-form sequence.
std::size_t utf8Sequence(std::string_view text, char32_t& code) {
  auto const lead = static_cast<unsigned char>(text[0]);
  // A lead of 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4;
  // continuation bytes and 0xF8 or above give 0.
  std::size_t const length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  // The mask keeps the lead's payload bits: length 2 gives 0x1F, so lead 0xC3 contributes 0x03.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    auto const next = static_cast<unsigned char>(text[k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  char32_t const smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms (C0 80 decodes to 0, below 0x80), values past Unicode and surrogates.
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

/// `printable`, with line breaks and tabs kept unless `escapeLineBreaks`.
std::string escaped(std::string_view text, std::size_t maxBytes, bool escapeLineBreaks) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size() && i < maxBytes) {
    char32_t code = 0;
    std::size_t const length = utf8Sequence(text.substr(i), code);
    if (length == 0) {
      // An invalid byte is escaped alone, and decoding resumes at the next byte.
      out += hexEscape("\\x%02X", static_cast<unsigned char>(text[i]));
      ++i;
      continue;
    }
    // E.g. with maxBytes 5, a 3-byte character at offset 4 stops the loop and is counted in the
    // suffix.
    if (i + length > maxBytes) break;  // never half a character
    bool const kept = !escapeLineBreaks && (code == '\n' || code == '\t');
    if ((code < 0x20 && !kept) || code == 0x7F) {
      out += hexEscape("\\x%02X", static_cast<unsigned>(code));
    } else if (code >= 0x80 && code <= 0x9F) {
      out += hexEscape("\\u%04X", static_cast<unsigned>(code));
    } else {
      out.append(text.substr(i, length));
    }
    i += length;
  }
  if (i < text.size()) out += " ... (" + std::to_string(text.size() - i) + " more bytes)";
  return out;
}

}  // namespace

std::string printable(std::string_view text, std::size_t maxBytes) { return escaped(text, maxBytes, false); }

std::string printableLine(std::string_view text, std::size_t maxBytes) { return escaped(text, maxBytes, true); }

std::vector<std::string> split(std::string_view text, std::string_view separator, int options) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  auto addToken = [&](std::string_view token) {
    if (options & Trim) token = trim(token);
    if ((options & SkipEmpty) && token.empty()) return;
    out.emplace_back(token);
  };
  if (separator.empty()) {
    addToken(text);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      addToken(text.substr(start));
      break;
    }
    addToken(text.substr(start, pos - start));
    // "a,,b" split at "," yields "a", "", "b"; a trailing separator yields a final empty token.
    start = pos + separator.size();
  }
  return out;
}

std::string join(std::vector<std::string> const& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace Valdoran::String
