#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Valdoran {

/// Element types of images, as OpenGL type codes.
enum class PixelType : std::uint32_t {
  Char = 0x1400,
  UChar = 0x1401,
  Short = 0x1402,
  UShort = 0x1403,
  Int = 0x1404,
  UInt = 0x1405,
  Float = 0x1406,
  Bytes2 = 0x1407,
  Bytes3 = 0x1408,
  Bytes4 = 0x1409,
  Double = 0x140A,
  HalfFloat = 0x140B,
};

namespace Utils {

/// The pixel type whose element type is T.
template <typename T>
constexpr PixelType pixelTypeId() {
  if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) return PixelType::Char;
  else if constexpr (std::is_same_v<T, unsigned char>) return PixelType::UChar;
  else if constexpr (std::is_same_v<T, short>) return PixelType::Short;
  else if constexpr (std::is_same_v<T, unsigned short>) return PixelType::UShort;
  else if constexpr (std::is_same_v<T, int>) return PixelType::Int;
  else if constexpr (std::is_same_v<T, unsigned int>) return PixelType::UInt;
  else if constexpr (std::is_same_v<T, float>) return PixelType::Float;
  else if constexpr (std::is_same_v<T, double>) return PixelType::Double;
  else static_assert(!sizeof(T), "no pixel type for this element type");
}

/// Scalars map to the same codes as pixels.
template <typename T>
constexpr PixelType imageTypeId() {
  return pixelTypeId<T>();
}

/// Bytes of one element in memory. Half-float images are held as 32-bit
/// floats in memory, so that they read as float images.
std::size_t pixelTypeSize(PixelType type);

/// True for the types that memory images can hold.
bool isMemoryPixelType(PixelType type);

std::string pixelTypeName(PixelType type);

/// Calls `f(T{})` with the element type that holds pixels of `type` in memory
/// (float for half float) and returns its result; returns `fallback()` for
/// types without one.
template <typename F, typename G>
decltype(auto) visitPixelType(PixelType type, F&& f, G&& fallback) {
  switch (type) {
    case PixelType::Char: return f(static_cast<char>(0));
    case PixelType::UChar: return f(static_cast<unsigned char>(0));
    case PixelType::Short: return f(static_cast<short>(0));
    case PixelType::UShort: return f(static_cast<unsigned short>(0));
    case PixelType::Int: return f(0);
    case PixelType::UInt: return f(0u);
    case PixelType::Float:
    case PixelType::HalfFloat: return f(0.0f);
    case PixelType::Double: return f(0.0);
    default: return fallback();
  }
}

}  // namespace Utils
}  // namespace Valdoran
