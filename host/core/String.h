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

}  // namespace Valdoran::String
