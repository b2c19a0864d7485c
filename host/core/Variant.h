#pragma once

#include <variant>

namespace Valdoran::Utils {

/// The host's tagged union: one value of one of the listed alternatives.
template <typename... Alternatives>
using Variant = std::variant<Alternatives...>;

}  // namespace Valdoran::Utils
