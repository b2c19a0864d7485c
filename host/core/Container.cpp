/*
 * Compares texts character by character, but where both sides have a digit run at the same point,
 * the runs are compared as whole numbers.
 */
#include "Container.h"

#include <cctype>

namespace Valdoran::Container {
namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

/// The digit run starting at `i`, without leading zeros.
std::string_view digitRun(std::string_view text, std::size_t& i) {
  std::size_t start = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  std::string_view run = text.substr(start, i - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      auto x = digitRun(a, i);
      auto y = digitRun(b, j);
      // Without leading zeros, a longer run is the larger number: "10" beats "9" on length alone.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

}  // namespace Valdoran::Container
