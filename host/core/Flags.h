/*
 * Keeps a set of flags as the enumeration's underlying integer, or as int for non-enum types,
 * since common_type<int>::type is int.
 */
#pragma once

#include <type_traits>

namespace Valdoran {

/// A set of bit flags over an enumeration (or plain integer values).
template <typename E>
class Flags {
 public:
  using Underlying = std::conditional_t<std::is_enum_v<E>, std::underlying_type<E>, std::common_type<int>>;
  using Value = typename Underlying::type;

  constexpr Flags() = default;
  constexpr Flags(E flag) : m_value(static_cast<Value>(flag)) {}
  // The unused int keeps raw-value construction apart from the implicit one-flag constructor,
  // which would otherwise clash when E is itself an integer.
  constexpr explicit Flags(Value value, int /*raw*/) : m_value(value) {}
  static constexpr Flags fromValue(Value value) { return Flags(value, 0); }

  constexpr Value value() const { return m_value; }
  // Every bit of flag must be set.
  constexpr bool test(E flag) const { return (m_value & static_cast<Value>(flag)) == static_cast<Value>(flag); }
  constexpr Flags operator|(Flags other) const { return fromValue(m_value | other.m_value); }
  constexpr bool operator==(Flags other) const { return m_value == other.m_value; }
  constexpr bool operator!=(Flags other) const { return m_value != other.m_value; }

 private:
  Value m_value = 0;
};

}  // namespace Valdoran
