#pragma once

#include "ByteBuffer.h"

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

struct ZSTD_DCtx_s;

namespace Valdoran::Compression::zstd {

/// A reusable zstd decompression context. One context may serve several
/// threads: decompressions through it take turns.
class Context {
 public:
  /// Largest output that `decompress` produces unless told otherwise.
  static constexpr std::size_t DefaultMaxSize = std::size_t(256) << 20;

  Context();
  ~Context();
  Context(Context const&) = delete;
  Context& operator=(Context const&) = delete;

  /// The decompressed bytes of one or more zstd frames; nothing when the data
  /// are not complete, valid zstd frames, or when they would expand beyond
  /// `maxSize` bytes (then `error`, when given, says why). Frames that
  /// declare a larger size are refused before any work; others are cut off
  /// as soon as the output passes the limit, so that a small input that
  /// expands to gigabytes costs no more than `maxSize` bytes of memory.
  std::optional<ByteBuffer> decompress(ByteBufferView compressed, std::size_t maxSize = DefaultMaxSize,
                                       std::string* error = nullptr) const;

  /// Compresses `plain` into one zstd frame (used when resources are built).
  static ByteBuffer compress(ByteBufferView plain, int level = 19);

 private:
  ZSTD_DCtx_s* m_context;
  /// The context's state changes with every decompression.
  mutable std::mutex m_mutex;
};

}  // namespace Valdoran::Compression::zstd
