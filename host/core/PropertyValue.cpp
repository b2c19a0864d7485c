/*
 * Converts property values to and from text without depending on the process's locale, using
 * to_chars and from_chars. The parsers first trim surrounding white space, then accept a text only
 * when it is consumed to its very end. Lists are split on white space. The functions share no
 * state, and the header's PropertyValue templates build on them.
 */
#include "PropertyValue.h"

#include <array>
#include <cerrno>
#include <cstdlib>

namespace Valdoran::PropertyText {
namespace {

template <typename T>
std::string formatFloating(T value) {
  // Non-finite values are spelled out so that parseDouble reads them back by name. to_chars with
  // no format argument gives the shortest text that round-trips.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::array<char, 64> buffer{};
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

std::string_view trimmed(std::string_view text) {
  auto const space = " \t\r\n";
  auto first = text.find_first_not_of(space);
  // A text made only of white space becomes the empty view, which every caller rejects or treats
  // as empty.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string formatDouble(double value) { return formatFloating(value); }
std::string formatFloat(float value) { return formatFloating(value); }

std::optional<double> parseDouble(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off by hand so that it also applies to the names. For example, " -Infinity "
  // is trimmed, marked negative, matches "infinity" and gives negative infinity. A sign on "nan"
  // is ignored.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Only `a` is lowered, so `b` must be given in lower case.
  auto lowerEquals = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
  };
  if (lowerEquals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (lowerEquals(body, "inf") || lowerEquals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  double value = 0;
  auto result = std::from_chars(body.data(), body.data() + body.size(), value);
  // Trailing text or an out-of-range value fails. For example, "1.5x" stops at 'x', so ptr is
  // short of the end and the result is nullopt.
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

std::optional<long long> parseInteger(std::string_view text) {
  text = trimmed(text);
  // One leading '+' is dropped here because from_chars for integers does not accept it.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  long long value = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The views point into `text`, so the caller must keep it alive. Empty or all-blank text gives no
// tokens.
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// For example, the items a b and x"y give "a b" "x\"y", quotes included. The empty list gives the
// empty text.
std::string formatStringList(std::vector<std::string> const& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += '"';
    for (char c : list[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

std::optional<std::vector<std::string>> parseStringList(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (true) {
    while (i < text.size() && isSpace(text[i])) ++i;
    // The text ends after white space, so the items gathered so far are the result; empty text
    // gives the empty list.
    if (i == text.size()) return out;
    std::string item;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash at the end of the text has nothing to escape, so the whole list is
          // refused.
          if (i == text.size()) return std::nullopt;
          c = text[i++];
        }
        item += c;
      }
      // A closing quote must be followed by white space or the end: an unclosed item or one like
      // "a"b is refused.
      if (!closed || (i < text.size() && !isSpace(text[i]))) return std::nullopt;
    } else {
      while (i < text.size() && !isSpace(text[i])) item += text[i++];
    }
    out.push_back(std::move(item));
  }
}

}  // namespace Valdoran::PropertyText
