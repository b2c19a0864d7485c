/*
 * Wraps libsodium's XChaCha20-Poly1305 AEAD with no associated data, laying out the stored bytes
 * as nonce, cipher text and tag; both directions first make sure the library was initialised.
 */
#include "MonoCypher.h"

#include <sodium.h>

#include <stdexcept>

namespace Valdoran::Cryptography {
namespace {

void ensureInitialised() {
  // The static is set on the first call only, so a failed initialisation makes every later call
  // throw as well.
  static bool const ok = sodium_init() >= 0;
  if (!ok) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::optional<ByteBuffer> MonoCypher::decrypt(ByteBufferView data, Key const& key) {
  ensureInitialised();
  // Anything shorter than nonce plus tag, 40 bytes, cannot hold even empty plain text.
  if (data.size() < NonceSize + TagSize) return std::nullopt;
  ByteBuffer plain(data.size() - NonceSize - TagSize);
  unsigned long long plainSize = 0;
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plainSize, nullptr, data.data() + NonceSize,
                                                      data.size() - NonceSize, nullptr, 0, data.data(), key.data());
  if (rc != 0) return std::nullopt;
  plain.resize(static_cast<std::size_t>(plainSize));
  return plain;
}

ByteBuffer MonoCypher::encrypt(ByteBufferView plain, Key const& key) {
  ensureInitialised();
  ByteBuffer out(NonceSize + plain.size() + TagSize);
  crypto_generichash(out.data(), NonceSize, plain.data(), plain.size(), key.data(), key.size());
  unsigned long long cipherSize = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + NonceSize, &cipherSize, plain.data(), plain.size(), nullptr,
                                             0, nullptr, out.data(), key.data());
  out.resize(NonceSize + static_cast<std::size_t>(cipherSize));
  return out;
}

}  // namespace Valdoran::Cryptography
