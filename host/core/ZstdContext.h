#pragma once

#include "ByteBuffer.h"

#include <optional>

struct ZSTD_DCtx_s;

namespace Valdoran::Compression::zstd {

/// A reusable zstd decompression context.
class Context {
 public:
  Context();
  ~Context();
  Context(Context const&) = delete;
  Context& operator=(Context const&) = delete;

  /// The decompressed bytes of one or more zstd frames; nothing when the data
  /// are not complete, valid zstd frames.
  std::optional<ByteBuffer> decompress(ByteBufferView compressed) const;

  /// Compresses `plain` into one zstd frame (used when resources are built).
  static ByteBuffer compress(ByteBufferView plain, int level = 19);

 private:
  ZSTD_DCtx_s* m_context;
};

}  // namespace Valdoran::Compression::zstd
