#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace Valdoran::Container {

/// Natural order of texts: runs of digits compare by their value, everything
/// else by character ("3.9" before "3.10").
bool naturalLess(std::string_view a, std::string_view b);

/// Sorts a container of texts stably in natural order.
template <typename C>
void naturalSort(C& container) {
  std::stable_sort(container.begin(), container.end(),
                   [](auto const& a, auto const& b) { return naturalLess(a, b); });
}

}  // namespace Valdoran::Container
