#pragma once

#include "ByteBuffer.h"

#include <array>
#include <optional>

namespace Valdoran::Cryptography {

/// Authenticated symmetric encryption of embedded data (XChaCha20-Poly1305).
/// The stored form is the 24-byte nonce followed by the cipher text and its
/// 16-byte tag, so any change to the stored bytes makes decryption fail.
class MonoCypher {
 public:
  using Key = std::array<unsigned char, 32>;
  static constexpr std::size_t NonceSize = 24;
  static constexpr std::size_t TagSize = 16;

  /// The plain bytes, or nothing when the data are damaged or the key is wrong.
  static std::optional<ByteBuffer> decrypt(ByteBufferView data, Key const& key);
  /// Enciphers with a nonce derived from the key and the plain text, so that
  /// the same input always gives the same stored bytes (reproducible builds).
  static ByteBuffer encrypt(ByteBufferView plain, Key const& key);
};

}  // namespace Valdoran::Cryptography
