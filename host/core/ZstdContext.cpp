#include "ZstdContext.h"

#include <zstd.h>

#include <stdexcept>

namespace Valdoran::Compression::zstd {

Context::Context() : m_context(ZSTD_createDCtx()) {
  if (!m_context) throw std::bad_alloc();
}

Context::~Context() { ZSTD_freeDCtx(m_context); }

std::optional<ByteBuffer> Context::decompress(ByteBufferView compressed) const {
  if (compressed.size() == 0) return std::nullopt;
  ZSTD_DCtx_reset(m_context, ZSTD_reset_session_only);
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  ByteBuffer out(ZSTD_DStreamOutSize());
  std::size_t produced = 0;
  while (true) {
    if (produced == out.size()) out.resize(out.size() * 2);
    ZSTD_outBuffer chunk{out.data() + produced, out.size() - produced, 0};
    std::size_t const remaining = ZSTD_decompressStream(m_context, &chunk, &in);
    if (ZSTD_isError(remaining)) return std::nullopt;
    produced += chunk.pos;
    if (in.pos < in.size || chunk.pos == chunk.size) continue;
    // All input read and all output flushed: complete only at a frame's end.
    if (remaining != 0) return std::nullopt;
    break;
  }
  out.resize(produced);
  return out;
}

ByteBuffer Context::compress(ByteBufferView plain, int level) {
  ByteBuffer out(ZSTD_compressBound(plain.size()));
  std::size_t size = ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

}  // namespace Valdoran::Compression::zstd
