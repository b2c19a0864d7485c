#pragma once

#include "Data.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Valdoran {

/// A plain value handed between scripts and the host where data items are
/// expected (the result of a Python evaluation, for example): a truth value,
/// a whole number, a number, a text, or a list of plain values.
class PlainValue : public Data {
 public:
  using List = std::vector<PlainValue>;
  using Value = std::variant<bool, std::int64_t, double, std::string, List>;

  explicit PlainValue(Value value) : m_value(std::move(value)) {}

  /// Plain values are not among the kinds the host tells apart.
  int kind() const override { return Unknown; }

  Value const& value() const { return m_value; }
  /// The value when it is of type T, else null.
  template <typename T>
  T const* get() const {
    return std::get_if<T>(&m_value);
  }

  bool operator==(PlainValue const& other) const { return m_value == other.m_value; }
  bool operator!=(PlainValue const& other) const { return !(*this == other); }

 private:
  Value m_value;
};

}  // namespace Valdoran
