#include "String.h"

namespace Valdoran::String {
namespace {

std::string_view trim(std::string_view s) {
  auto const space = " \t\r\n";
  auto first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(space) - first + 1);
}

}  // namespace

std::vector<std::string> split(std::string_view text, std::string_view separator, int options) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  auto emit = [&](std::string_view token) {
    if (options & Trim) token = trim(token);
    if ((options & SkipEmpty) && token.empty()) return;
    out.emplace_back(token);
  };
  if (separator.empty()) {
    emit(text);
    return out;
  }
  std::size_t start = 0;
  while (true) {
    auto pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      emit(text.substr(start));
      break;
    }
    emit(text.substr(start, pos - start));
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
