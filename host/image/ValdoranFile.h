#pragma once

#include "host/algorithm/OwningDataList.h"
#include "host/core/Path.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Valdoran {

class SharedImageSet;

/// The host's native data file (".vdn"): one image set with its frames.
///
/// Layout, all numbers little-endian, no padding:
///
///   file header (32 bytes)
///     magic          8 bytes  0x89 'V' 'D' 'N' '\r' '\n' 0x1a '\n' (a file
///                             mangled as text no longer matches)
///     version        uint32   1
///     imageCount     uint32   at most MaxImages
///     kind           int32    the set's data kind, 1 to 4 (0 for no images)
///     modality       int32    the set's modality
///     reserved       8 bytes  0
///   then per image, in order:
///     descriptor (212 bytes)
///       pixelType    uint32   OpenGL type code of a pixel type held in
///                             memory (8-, 16-, 32-bit integers, float,
///                             double; half float, held and stored as
///                             32-bit floats)
///       width, height, slices, channels   int32 each, within
///                             ImageSizeLimits
///       spacing      3 x float64 (millimetres)
///       flags        uint32   bit 0: the spacing is metric; other bits 0
///       shift, scale 2 x float64
///       modality     int32    the image's modality
///       matrix       16 x float64, row by row (placement in the world)
///       timestamp    float64  milliseconds
///       payloadSize  uint64   exactly width * height * slices * channels *
///                             the element size
///     payload        payloadSize bytes: the elements in the order of
///                    `ImageDescriptor::index` (channels interleaved, rows
///                    contiguous, slices outermost)
///   and nothing after the last payload.
///
/// Data components, masks and the set's properties are not stored.
///
/// Reading trusts nothing in the file: the magic and version must match,
/// every count, extent, code and number must lie within the bounds above,
/// and each payload must be exactly as long as its descriptor says and lie
/// within the file, so that a truncated or crafted file is refused before
/// anything of its claimed size is allocated. A file that is not a regular
/// file (a FIFO, a device) is refused without waiting on it.
class ValdoranFile {
 public:
  static constexpr std::uint32_t Version = 1;
  /// Most images one file holds.
  static constexpr std::uint32_t MaxImages = 65536;

  explicit ValdoranFile(Filesystem::Path path);

  Filesystem::Path const& path() const { return m_path; }

  /// Writes the set (its images' memory copies) through a temporary file
  /// renamed into place, so that the file is either the old one or complete.
  /// The file is readable and writable by its owner only. False when an
  /// image has no memory copy or the file cannot be written.
  bool save(SharedImageSet const& imageSet);

  /// The data of the file. A file holds one item, the image set: `item` -1
  /// (every item) and 0 load it, any other index gives nothing. Nothing too
  /// when the file cannot be read or is not a valid file of this format;
  /// then `error()` says why.
  std::optional<OwningDataList> load(int item = -1);

  /// The bytes of the file that `save` writes; nothing when an image has no
  /// memory copy (then `error`, when given, says why).
  static std::optional<std::string> encode(SharedImageSet const& imageSet, std::string* error = nullptr);
  /// The data of a file's bytes, checked as `load` checks a file.
  static std::optional<OwningDataList> decode(std::string_view bytes, std::string* error = nullptr);

  /// Why the last `save` or `load` failed.
  std::string const& error() const { return m_error; }

 private:
  std::optional<OwningDataList> refuse(std::string reason);

  Filesystem::Path m_path;
  std::string m_error;
};

}  // namespace Valdoran
