#include "ZstdContext.h"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace Valdoran::Compression::zstd {
namespace {

/// The smallest window log that covers `size` bytes, within what zstd allows:
/// a frame asking for a larger window than its output may have is refused
/// before its window is allocated.
int windowLogFor(std::size_t size) {
  int log = 10;                     // the smallest window zstd knows
  while (log < 27 && (std::size_t(1) << log) < size) ++log;  // 27: zstd's default limit
  return log;
}

}  // namespace

Context::Context() : m_context(ZSTD_createDCtx()) {
  if (!m_context) throw std::bad_alloc();
}

Context::~Context() { ZSTD_freeDCtx(m_context); }

std::optional<ByteBuffer> Context::decompress(ByteBufferView compressed, std::size_t maxSize,
                                              std::string* error) const {
  auto refuse = [error](std::string reason) -> std::optional<ByteBuffer> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  if (compressed.size() == 0) return refuse("no data");
  std::string const tooLarge = "it would expand beyond " + std::to_string(maxSize) + " bytes";
  // The first frame's declared size; further frames meet the limit below.
  unsigned long long const declared = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (declared == ZSTD_CONTENTSIZE_ERROR) return refuse("not complete, valid zstd frames");
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared > maxSize) return refuse(tooLarge);

  std::lock_guard<std::mutex> lock(m_mutex);
  ZSTD_DCtx_reset(m_context, ZSTD_reset_session_and_parameters);
  ZSTD_DCtx_setParameter(m_context, ZSTD_d_windowLogMax, windowLogFor(maxSize));
  ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
  // One byte beyond the limit tells a full output from one that overflows.
  std::size_t const capacity = maxSize + 1;
  ByteBuffer out(std::min(ZSTD_DStreamOutSize(), capacity));
  std::size_t produced = 0;
  while (true) {
    if (produced == out.size()) {
      if (out.size() >= capacity) return refuse(tooLarge);
      out.resize(std::min(out.size() * 2, capacity));
    }
    ZSTD_outBuffer chunk{out.data() + produced, out.size() - produced, 0};
    std::size_t const remaining = ZSTD_decompressStream(m_context, &chunk, &in);
    if (ZSTD_isError(remaining)) return refuse(ZSTD_getErrorName(remaining));
    produced += chunk.pos;
    if (produced > maxSize) return refuse(tooLarge);
    // A frame ended and nothing follows: done (even when the output filled
    // the buffer exactly, after which another call would expect a new frame).
    if (remaining == 0 && in.pos == in.size) break;
    if (in.pos < in.size || chunk.pos == chunk.size) continue;
    // All input read and all output flushed, but inside a frame.
    return refuse("the data end inside a frame");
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
