/*
 * Checks MonoCypher: encrypted output is the plaintext length plus NonceSize and TagSize, decrypts
 * back to the same bytes under the same key, and is identical for identical input and key. decrypt
 * must return no value for a wrong key, a single flipped bit or a truncated buffer.
 */
#include "host/core/MonoCypher.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Valdoran::Cryptography {
namespace {

MonoCypher::Key testKey(unsigned char seed) {
  MonoCypher::Key key{};
  // Each byte is seed + 7 * i, cut to a byte, so different seeds give different keys.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(seed + 7 * i);
  return key;
}

ByteBuffer bytesOf(std::string const& text) {
  return ByteBuffer(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
}

TEST(MonoCypher, DecryptsWhatItEncrypted) {
  auto key = testKey(1);
  for (std::string text : {std::string(), std::string("x"), std::string(5000, 'q')}) {
    auto stored = MonoCypher::encrypt(bytesOf(text), key);
    EXPECT_EQ(stored.size(), text.size() + MonoCypher::NonceSize + MonoCypher::TagSize);
    auto plain = MonoCypher::decrypt(stored, key);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->toString(), text);
  }
}

TEST(MonoCypher, EncryptionIsReproducible) {
  auto key = testKey(2);
  // Equal output for equal input means encryption takes no random input.
  EXPECT_EQ(MonoCypher::encrypt(bytesOf("same"), key), MonoCypher::encrypt(bytesOf("same"), key));
}

TEST(MonoCypher, RefusesDamagedDataOrAWrongKey) {
  auto key = testKey(3);
  auto stored = MonoCypher::encrypt(bytesOf("uniform float u_scale;"), key);
  EXPECT_FALSE(MonoCypher::decrypt(stored, testKey(4)).has_value());
  // Flipping one bit at the first byte, three bytes past NonceSize, or at the last byte must each
  // be refused.
  for (std::size_t position : {std::size_t(0), MonoCypher::NonceSize + 3, stored.size() - 1}) {
    ByteBuffer damaged = stored;
    damaged.data()[position] ^= 0x01;
    EXPECT_FALSE(MonoCypher::decrypt(damaged, key).has_value()) << "byte " << position;
  }
  // A view of only the first 10 bytes must also be refused.
  EXPECT_FALSE(MonoCypher::decrypt(ByteBufferView(stored.data(), 10), key).has_value());
}

}  // namespace
}  // namespace Valdoran::Cryptography
