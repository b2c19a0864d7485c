#include "host/core/ZstdContext.h"

#include <gtest/gtest.h>

#include <string>

namespace Valdoran::Compression::zstd {
namespace {

ByteBuffer bytes(std::string const& text) {
  return ByteBuffer(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
}

TEST(ZstdContext, RoundTripsAndRefusesDamagedData) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  ByteBuffer packed = Context::compress(bytes(text));
  EXPECT_LT(packed.size(), text.size() / 4);

  Context context;
  auto unpacked = context.decompress(packed);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->toString(), text);
  EXPECT_EQ(context.decompress(packed)->toString(), text);  // the context is reusable

  ByteBuffer truncated(packed.data(), packed.size() - 7);
  EXPECT_FALSE(context.decompress(truncated).has_value());
  EXPECT_FALSE(context.decompress(bytes("not zstd at all")).has_value());
  EXPECT_FALSE(context.decompress(ByteBuffer()).has_value());
  EXPECT_EQ(context.decompress(Context::compress(ByteBuffer()))->size(), 0u);
}

}  // namespace
}  // namespace Valdoran::Compression::zstd
