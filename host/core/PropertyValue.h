#pragma once

#include <Eigen/Core>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace Valdoran {

/// Text form of the values that properties hold. Numbers are written and read
/// independently of the process's locale, floating-point values in their
/// shortest form that reads back to the same value, with "nan", "inf" and
/// "-inf" for the non-finite ones. Lists and vectors are space separated.
namespace PropertyText {

std::string formatDouble(double value);
std::string formatFloat(float value);
std::optional<double> parseDouble(std::string_view text);
std::optional<long long> parseInteger(std::string_view text);
std::vector<std::string_view> tokens(std::string_view text);
/// A list of texts: each item in double quotes (a quote or backslash inside
/// escaped by a backslash), items separated by one space; the empty list is
/// the empty text. Reading also takes bare items separated by white space.
std::string formatStringList(std::vector<std::string> const& list);
std::optional<std::vector<std::string>> parseStringList(std::string_view text);

}  // namespace PropertyText

template <typename T, typename Enable = void>
struct PropertyValue;

template <>
struct PropertyValue<std::string> {
  static std::string toText(std::string const& v) { return v; }
  static std::optional<std::string> fromText(std::string_view t) { return std::string(t); }
};

template <>
struct PropertyValue<bool> {
  static std::string toText(bool v) { return v ? "1" : "0"; }
  static std::optional<bool> fromText(std::string_view t) {
    if (t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
    return std::nullopt;
  }
};

template <typename T>
struct PropertyValue<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static std::string toText(T v) { return std::to_string(v); }
  static std::optional<T> fromText(std::string_view t) {
    auto v = PropertyText::parseInteger(t);
    if (!v || *v < static_cast<long long>(std::numeric_limits<T>::min()) ||
        (*v > 0 && static_cast<unsigned long long>(*v) > static_cast<unsigned long long>(std::numeric_limits<T>::max())))
      return std::nullopt;
    return static_cast<T>(*v);
  }
};

/// Enumerations are stored as their integer value.
template <typename T>
struct PropertyValue<T, std::enable_if_t<std::is_enum_v<T>>> {
  using U = std::underlying_type_t<T>;
  static std::string toText(T v) { return PropertyValue<U>::toText(static_cast<U>(v)); }
  static std::optional<T> fromText(std::string_view t) {
    auto v = PropertyValue<U>::fromText(t);
    return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
  }
};

template <typename T>
struct PropertyValue<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static std::string toText(T v) {
    if constexpr (std::is_same_v<T, float>) return PropertyText::formatFloat(v);
    else return PropertyText::formatDouble(static_cast<double>(v));
  }
  static std::optional<T> fromText(std::string_view t) {
    auto v = PropertyText::parseDouble(t);
    return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
  }
};

/// Optional numbers: the empty text stands for "no value".
template <typename T>
struct PropertyValue<std::optional<T>, std::enable_if_t<std::is_arithmetic_v<T>>> {
  static std::string toText(std::optional<T> const& v) { return v ? PropertyValue<T>::toText(*v) : std::string(); }
  static std::optional<std::optional<T>> fromText(std::string_view t) {
    if (PropertyText::tokens(t).empty()) return std::optional<std::optional<T>>(std::in_place, std::nullopt);
    auto v = PropertyValue<T>::fromText(t);
    if (!v) return std::nullopt;
    return std::optional<std::optional<T>>(std::in_place, *v);
  }
};

template <>
struct PropertyValue<std::vector<std::string>> {
  static std::string toText(std::vector<std::string> const& v) { return PropertyText::formatStringList(v); }
  static std::optional<std::vector<std::string>> fromText(std::string_view t) {
    return PropertyText::parseStringList(t);
  }
};

/// Fixed-size Eigen vectors and matrices, coefficients in storage order.
template <typename Scalar, int R, int C, int O, int MR, int MC>
struct PropertyValue<Eigen::Matrix<Scalar, R, C, O, MR, MC>, std::enable_if_t<(R > 0 && C > 0)>> {
  using M = Eigen::Matrix<Scalar, R, C, O, MR, MC>;
  static std::string toText(M const& m) {
    std::string out;
    for (int i = 0; i < m.size(); ++i) {
      if (i) out += ' ';
      out += PropertyValue<Scalar>::toText(m.data()[i]);
    }
    return out;
  }
  static std::optional<M> fromText(std::string_view t) {
    auto parts = PropertyText::tokens(t);
    if (static_cast<int>(parts.size()) != R * C) return std::nullopt;
    M m;
    for (int i = 0; i < R * C; ++i) {
      auto v = PropertyValue<Scalar>::fromText(parts[i]);
      if (!v) return std::nullopt;
      m.data()[i] = *v;
    }
    return m;
  }
};

/// Lists of numbers, and lists of fixed-size vectors (flattened).
template <typename T>
struct PropertyValue<std::vector<T>, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static std::string toText(std::vector<T> const& v) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) out += ' ';
      out += PropertyValue<T>::toText(v[i]);
    }
    return out;
  }
  static std::optional<std::vector<T>> fromText(std::string_view t) {
    std::vector<T> out;
    for (auto part : PropertyText::tokens(t)) {
      auto v = PropertyValue<T>::fromText(part);
      if (!v) return std::nullopt;
      out.push_back(*v);
    }
    return out;
  }
};

template <typename Scalar, int R, int O, int MR, int MC>
struct PropertyValue<std::vector<Eigen::Matrix<Scalar, R, 1, O, MR, MC>>, std::enable_if_t<(R > 0)>> {
  using V = Eigen::Matrix<Scalar, R, 1, O, MR, MC>;
  static std::string toText(std::vector<V> const& list) {
    std::string out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i) out += ' ';
      out += PropertyValue<V>::toText(list[i]);
    }
    return out;
  }
  static std::optional<std::vector<V>> fromText(std::string_view t) {
    auto parts = PropertyText::tokens(t);
    if (parts.size() % R != 0) return std::nullopt;
    std::vector<V> out(parts.size() / R);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      auto v = PropertyValue<Scalar>::fromText(parts[i]);
      if (!v) return std::nullopt;
      out[i / R][static_cast<int>(i % R)] = *v;
    }
    return out;
  }
};

}  // namespace Valdoran
