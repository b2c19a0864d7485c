#pragma once

#include "host/core/ByteBuffer.h"

#include <cstdint>
#include <vector>

namespace Valdoran::Test {

/// A hand-made zstd frame of run-length blocks: `size` copies of `value`
/// from about 4 bytes per 128 KiB, the shape of a decompression bomb. The
/// frame declares its content size only when `declareSize` is set, and asks
/// for a window of 2^`windowLog` bytes (at least 2^17, the block size).
inline ByteBuffer runLengthFrame(std::uint64_t size, bool declareSize, int windowLog = 17,
                                 std::uint8_t value = 'x') {
  std::vector<std::uint8_t> bytes = {0x28, 0xB5, 0x2F, 0xFD};
  // Frame header: content size in 8 bytes or absent, a window descriptor,
  // no dictionary, no checksum.
  bytes.push_back(declareSize ? 0xC0 : 0x00);
  bytes.push_back(static_cast<std::uint8_t>((windowLog - 10) << 3));
  if (declareSize)
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * b)));
  std::uint64_t const blockSize = 128 * 1024;
  std::uint64_t left = size;
  do {
    std::uint64_t const run = left < blockSize ? left : blockSize;
    left -= run;
    // Block header: last-block bit, type 1 (run length), regenerated size.
    std::uint32_t const header = (left == 0 ? 1u : 0u) | (1u << 1) | static_cast<std::uint32_t>(run << 3);
    for (int b = 0; b < 3; ++b) bytes.push_back(static_cast<std::uint8_t>(header >> (8 * b)));
    bytes.push_back(value);
  } while (left > 0);
  return ByteBuffer(bytes.data(), bytes.size());
}

/// The bytes of `a` followed by those of `b`.
inline ByteBuffer concatenated(ByteBuffer const& a, ByteBuffer const& b) {
  std::vector<std::uint8_t> bytes(a.data(), a.data() + a.size());
  bytes.insert(bytes.end(), b.data(), b.data() + b.size());
  return ByteBuffer(bytes.data(), bytes.size());
}

}  // namespace Valdoran::Test
