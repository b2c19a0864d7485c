/*
 * Reads and writes the image-set file format laid out in the header. Writing goes through
 * encodeInto, which passes the file header and then each image's descriptor and payload to a
 * caller's sink: an AtomicFile in save, a growing string in encode. Reading goes through
 * decodeFrom, templated over FileSource (an open descriptor limited to the size fstat reported) or
 * MemorySource (a string_view), so load and decode apply the same checks. Both directions share
 * the Encoder/Decoder byte order and the two fixed block sizes, so a field added on one side must
 * be added on the other at the same position.
 */
#include "ValdoranFile.h"

#include "ImageSizeLimits.h"
#include "SharedImageSet.h"

#include "host/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <variant>

namespace Valdoran {
namespace {

// Encoder and Decoder copy numbers with memcpy in host order, so on a big-endian machine the bytes
// would not match the documented layout; the build stops instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "payloads are written as they lie in memory, which must be little-endian");

constexpr std::array<unsigned char, 8> kMagic = {0x89, 'V', 'D', 'N', '\r', '\n', 0x1a, '\n'};
// 8 magic + 4 version + 4 count + 4 kind + 4 modality + 8 reserved = 32 bytes, the fields
// encodeInto writes and decodeFrom reads.
constexpr std::size_t kHeaderSize = 32;
// 4 pixel type + 16 for four extents + 24 spacing + 4 flags + 16 shift and scale + 4 modality +
// 128 matrix + 8 timestamp + 8 payload size = 212, the block imageHeader builds.
constexpr std::size_t kDescriptorSize = 212;

/// Appends numbers little-endian (the byte order of this machine).
class Encoder {
 public:
  // Copies the raw bytes of value; limited to arithmetic types so that no struct padding or
  // pointer reaches the file.
  template <typename T>
  void put(T value) {
    static_assert(std::is_arithmetic_v<T>);
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    m_bytes.append(bytes, sizeof(T));
  }
  void putBytes(void const* data, std::size_t size) { m_bytes.append(static_cast<char const*>(data), size); }
  std::string const& bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
};

/// Reads numbers from a block read whole from the file.
class Decoder {
 public:
  // Keeps a reference, so the string must outlive the decoder; get does not check bounds, so
  // callers read exactly the fields that fit in the fixed-size block, as the header and descriptor
  // reads do.
  explicit Decoder(std::string const& bytes) : m_bytes(bytes) {}
  template <typename T>
  T get() {
    T value;
    std::memcpy(&value, m_bytes.data() + m_offset, sizeof(T));
    m_offset += sizeof(T);
    return value;
  }
  // Advances past the compared bytes even when they differ, keeping the offset in step with the
  // layout.
  bool bytesEqual(void const* expected, std::size_t size) {
    bool equal = std::memcmp(m_bytes.data() + m_offset, expected, size) == 0;
    m_offset += size;
    return equal;
  }

 private:
  std::string const& m_bytes;
  std::size_t m_offset = 0;
};

/// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  // A negative fd, as open returns on failure, is not closed, so the guard can wrap the raw result
  // of open.
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

/// The bytes of an open file, read in order.
class FileSource {
 public:
  // size is the file's length when opened; read refuses anything beyond it, and remaining() is
  // what the payload check in decodeFrom compares against.
  FileSource(int fd, std::uint64_t size) : m_fd(fd), m_remaining(size) {}
  std::uint64_t remaining() const { return m_remaining; }
  /// Reads exactly `size` bytes; false at the end of the file or on an error.
  bool read(void* data, std::size_t size) {
    // Checking the budget first means a request beyond the known size fails without touching the
    // descriptor.
    if (m_remaining < size) return false;
    auto* bytes = static_cast<char*>(data);
    for (std::size_t left = size; left > 0;) {
      ssize_t n = ::read(m_fd, bytes, left);
      // A read interrupted by a signal is retried; zero means the file ended sooner than its size
      // said, which counts as failure.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      left -= static_cast<std::size_t>(n);
    }
    // The budget drops only after the whole request has arrived.
    m_remaining -= size;
    return true;
  }

 private:
  int m_fd;
  std::uint64_t m_remaining;
};

/// The bytes of a file already in memory, read in order.
class MemorySource {
 public:
  explicit MemorySource(std::string_view bytes) : m_bytes(bytes) {}
  std::uint64_t remaining() const { return m_bytes.size(); }
  bool read(void* data, std::size_t size) {
    // All or nothing, as in FileSource::read: on success remaining() shrinks by exactly size.
    if (m_bytes.size() < size) return false;
    std::memcpy(data, m_bytes.data(), size);
    m_bytes.remove_prefix(size);
    return true;
  }

 private:
  std::string_view m_bytes;
};

// Builds the 212-byte descriptor block; the field order must match decodeFrom's reads one for one.
// Modality and matrix come from the SharedImage, extents, spacing, shift, scale and byte size from
// its memory copy.
std::string imageHeader(SharedImage const& image, MemImage const& memory, double timestamp) {
  ImageDescriptor const& d = memory.descriptor();
  Encoder out;
  out.put(static_cast<std::uint32_t>(d.pixelType()));
  out.put(static_cast<std::int32_t>(d.width()));
  out.put(static_cast<std::int32_t>(d.height()));
  out.put(static_cast<std::int32_t>(d.slices()));
  out.put(static_cast<std::int32_t>(d.channels()));
  for (int i = 0; i < 3; ++i) out.put(d.spacing()[i]);
  // Only bit 0 is used; decodeFrom refuses flags above 1.
  out.put(static_cast<std::uint32_t>(d.isMetric() ? 1 : 0));
  out.put(d.shift());
  out.put(d.scale());
  out.put(static_cast<std::int32_t>(image.modality()));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out.put(image.matrix()(r, c));
  out.put(timestamp);
  // The payload length lets a reader check it against the extents before allocating anything.
  out.put(static_cast<std::uint64_t>(memory.byteSize()));
  return out.bytes();
}

// False on any NaN or infinity; true for an empty list.
bool allFinite(std::initializer_list<double> values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

/// Writes the file of `imageSet` through `put(data, size)`; the reason
/// when an image has no memory copy.
template <typename Put>
std::optional<std::string> encodeInto(SharedImageSet const& imageSet, Put&& put) {
  // Checked before any byte is emitted, so an oversized set leaves the sink untouched.
  if (imageSet.size() > ValdoranFile::MaxImages) return "more than " + std::to_string(ValdoranFile::MaxImages) + " images";
  Encoder header;
  header.putBytes(kMagic.data(), kMagic.size());
  header.put(ValdoranFile::Version);
  header.put(static_cast<std::uint32_t>(imageSet.size()));
  header.put(static_cast<std::int32_t>(imageSet.kind()));
  header.put(static_cast<std::int32_t>(imageSet.modality()));
  // The reserved field is written as zero; decodeFrom refuses a file where it is not.
  header.put(std::uint64_t{0});
  // The header goes out before the images are checked, so a later refusal leaves the sink with a
  // partial file: save then returns before commit, and encode drops its string.
  put(header.bytes().data(), header.bytes().size());
  for (std::size_t i = 0; i < imageSet.size(); ++i) {
    auto image = imageSet.get(static_cast<int>(i));
    // A null image, an image without a memory copy and a memory copy whose pixel type is not a
    // memory type are all refused with the same reason.
    auto memory = image ? image->sharedMem() : nullptr;
    if (!memory || !Utils::isMemoryPixelType(memory->descriptor().pixelType()))
      return "image " + std::to_string(i) + " has no memory copy";
    std::string const descriptor = imageHeader(*image, *memory, imageSet.timestamp(i));
    put(descriptor.data(), descriptor.size());
    // The payload is the memory copy's bytes as they lie, byteSize() long, matching the
    // payloadSize just written.
    put(memory->data(), memory->byteSize());
  }
  return std::nullopt;
}

/// Reads a whole file from `source`; the reason when it is not a valid one.
template <typename Source>
std::variant<OwningDataList, std::string> decodeFrom(Source& source) {
  // The next fixed-size block; nothing when the bytes end first.
  auto block = [&](std::size_t size) -> std::optional<std::string> {
    // Only the fixed header or descriptor sizes are allocated here, never a size taken from the
    // file.
    std::string bytes(size, '\0');
    if (!source.read(bytes.data(), size)) return std::nullopt;
    return bytes;
  };
  using Refusal = std::string;
  auto headerBytes = block(kHeaderSize);
  if (!headerBytes) return Refusal("too short for a file header");
  Decoder header(*headerBytes);
  if (!header.bytesEqual(kMagic.data(), kMagic.size())) return Refusal("not a Valdoran data file");
  auto const version = header.get<std::uint32_t>();
  if (version != ValdoranFile::Version) return Refusal("format version " + std::to_string(version) + " is not supported");
  auto const count = header.get<std::uint32_t>();
  auto const kind = header.get<std::int32_t>();
  auto const modality = header.get<std::int32_t>();
  // All header fields are read before any is checked, since the Decoder's offset must pass over
  // each in order.
  auto const reserved = header.get<std::uint64_t>();
  if (count > ValdoranFile::MaxImages) return Refusal("more than " + std::to_string(ValdoranFile::MaxImages) + " images");
  // Kinds outside Unknown..ImageSetKind4 are refused; Unknown passes too.
  if (kind < Data::Unknown || kind > Data::ImageSetKind4) return Refusal("data kind " + std::to_string(kind));
  if (reserved != 0) return Refusal("reserved header bytes are not zero");

  auto set = std::make_unique<SharedImageSet>();
  // The set's modality is stored as read, with no range check.
  set->setModality(modality);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string const which = "image " + std::to_string(i) + ": ";
    auto descriptorBytes = block(kDescriptorSize);
    if (!descriptorBytes) return Refusal(which + "the file ends within its descriptor");
    Decoder in(*descriptorBytes);
    auto const type = static_cast<PixelType>(in.get<std::uint32_t>());
    auto const width = in.get<std::int32_t>();
    auto const height = in.get<std::int32_t>();
    auto const slices = in.get<std::int32_t>();
    auto const channels = in.get<std::int32_t>();
    Eigen::Vector3d spacing;
    for (int k = 0; k < 3; ++k) spacing[k] = in.get<double>();
    auto const flags = in.get<std::uint32_t>();
    auto const shift = in.get<double>();
    auto const scale = in.get<double>();
    auto const imageModality = in.get<std::int32_t>();
    Eigen::Matrix4d matrix;
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) matrix(r, c) = in.get<double>();
    auto const timestamp = in.get<double>();
    auto const payloadSize = in.get<std::uint64_t>();

    // Checks start only after the whole block is decoded; each refusal is prefixed with the image
    // index, e.g. "image 2: unknown flags".
    if (!Utils::isMemoryPixelType(type)) return Refusal(which + "unknown pixel type " + Utils::pixelTypeName(type));
    // Extents are checked against the limits before a descriptor is built from them.
    if (auto problem = ImageSizeLimits::problem(width, height, slices, channels)) return Refusal(which + *problem);
    if (flags > 1) return Refusal(which + "unknown flags");
    if (!allFinite({spacing[0], spacing[1], spacing[2], shift, scale, timestamp}) || !matrix.allFinite())
      return Refusal(which + "numbers that are not finite");
    ImageDescriptor descriptor(type, Eigen::Vector3i(width, height, slices), channels);
    // flags == 1 sets the metric bit; 0 leaves it clear.
    descriptor.setSpacing(spacing, flags == 1);
    descriptor.setShift(shift);
    descriptor.setScale(scale);
    // The payload must be exactly the descriptor's size, e.g. 256 x 256 x 1 slice x 1 channel of
    // UShort needs 131072 bytes; anything else is refused rather than padded or cut.
    if (payloadSize != descriptor.byteSize())
      return Refusal(which + "payload of " + std::to_string(payloadSize) + " bytes where the descriptor needs " +
                    std::to_string(descriptor.byteSize()));
    // Compared with the bytes still in the source, so a file claiming a payload larger than itself
    // never leads to an allocation of that size.
    if (payloadSize > source.remaining()) return Refusal(which + "the file ends within the payload");

    // Only now, with the bytes known to be there, is the image allocated.
    std::shared_ptr<MemImage> memory = MemImage::create(descriptor);
    if (!source.read(memory->data(), memory->byteSize())) return Refusal(which + "cannot read the payload");
    auto image = std::make_shared<SharedImage>(memory);
    image->setModality(imageModality);
    image->setMatrix(matrix);
    set->add(image);
    // Set after add, so that index i names the image just added.
    set->setTimestamp(i, timestamp);
  }
  // Trailing bytes make the whole file invalid instead of being ignored.
  if (source.remaining() != 0) return Refusal(std::to_string(source.remaining()) + " bytes after the last image");
  // Unknown in the file leaves whatever kind the set got from its images; a known kind replaces it
  // only when it differs.
  if (kind != Data::Unknown && set->kind() != kind) set->setKind(kind);

  OwningDataList list;
  list.add(std::move(set));
  return list;
}

}  // namespace

ValdoranFile::ValdoranFile(Filesystem::Path path) : m_path(std::move(path)) {}

// Prefixes the path, e.g. "/data/a.vdn: not a regular file", and returns nothing so that load can
// return the call directly.
std::optional<OwningDataList> ValdoranFile::refuse(std::string reason) {
  m_error = m_path.string() + ": " + std::move(reason);
  return std::nullopt;
}

bool ValdoranFile::save(SharedImageSet const& imageSet) {
  // Cleared first so that error() reports only this call's failure.
  m_error.clear();
  Filesystem::AtomicFile file(m_path);
  // Each block goes straight into the temporary file; nothing reaches the destination path before
  // commit.
  auto problem = encodeInto(imageSet, [&](void const* data, std::size_t size) { file.write(data, size); });
  if (problem) {
    // Unlike load's errors, this one carries no path prefix.
    m_error = *problem;
    return false;
  }
  if (!file.commit()) {
    m_error = file.error();
    return false;
  }
  return true;
}

std::optional<OwningDataList> ValdoranFile::load(int item) {
  m_error.clear();
  // -1 and 0 both select the single image set.
  if (item != -1 && item != 0) return refuse("the file holds one item; item " + std::to_string(item) + " asked for");
  // Non-blocking, so that opening a FIFO returns at once; it is refused below.
  Descriptor file{open(m_path.string().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  // The errno text, e.g. for a missing file or denied permission.
  if (file.fd < 0) return refuse(std::strerror(errno));
  struct stat info {};
  if (fstat(file.fd, &info) != 0) return refuse(std::strerror(errno));
  // Directories, FIFOs and devices are refused here, after the non-blocking open has returned at
  // once.
  if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
  // The size from fstat bounds every read; bytes added to the file after fstat are never read.
  FileSource source(file.fd, static_cast<std::uint64_t>(info.st_size));
  auto decoded = decodeFrom(source);
  // The refusal text gets the path prefix and is kept in m_error.
  if (auto* reason = std::get_if<std::string>(&decoded)) return refuse(std::move(*reason));
  return std::move(std::get<OwningDataList>(decoded));
}

std::optional<std::string> ValdoranFile::encode(SharedImageSet const& imageSet, std::string* error) {
  std::string bytes;
  auto problem = encodeInto(imageSet, [&](void const* data, std::size_t size) {
    bytes.append(static_cast<char const*>(data), size);
  });
  if (!problem) return bytes;
  // error may be null; then the reason is dropped.
  if (error) *error = std::move(*problem);
  return std::nullopt;
}

// The caller's bytes are read in place through a string_view, so they must stay alive for the
// call.
std::optional<OwningDataList> ValdoranFile::decode(std::string_view bytes, std::string* error) {
  MemorySource source(bytes);
  auto decoded = decodeFrom(source);
  if (auto* reason = std::get_if<std::string>(&decoded)) {
    if (error) *error = std::move(*reason);
    return std::nullopt;
  }
  return std::move(std::get<OwningDataList>(decoded));
}

}  // namespace Valdoran
