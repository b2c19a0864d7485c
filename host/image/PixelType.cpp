/*
 * Derives element sizes and readable names for pixel types. The size comes from visitPixelType, so
 * half float reports 4 bytes and types without memory form report 0.
 */
#include "PixelType.h"

#include <sstream>

namespace Valdoran::Utils {

std::size_t pixelTypeSize(PixelType type) {
  return visitPixelType(
      type, [](auto v) { return sizeof(v); }, [] { return std::size_t(0); });
}

bool isMemoryPixelType(PixelType type) { return pixelTypeSize(type) != 0; }

std::string pixelTypeName(PixelType type) {
  switch (type) {
    case PixelType::Char: return "int8";
    case PixelType::UChar: return "uint8";
    case PixelType::Short: return "int16";
    case PixelType::UShort: return "uint16";
    case PixelType::Int: return "int32";
    case PixelType::UInt: return "uint32";
    case PixelType::Float: return "float";
    case PixelType::Double: return "double";
    case PixelType::HalfFloat: return "half";
    // Other codes, such as Bytes2, print in hex as 0x1407.
    default: {
      std::ostringstream s;
      s << "0x" << std::hex << static_cast<std::uint32_t>(type);
      return s.str();
    }
  }
}

}  // namespace Valdoran::Utils
