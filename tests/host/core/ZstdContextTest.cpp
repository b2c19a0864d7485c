/*
 * Checks that zstd Context round-trips data and gives no value for damaged, truncated or empty
 * input. It checks that a per-call output limit refuses oversized or window-hungry frames with an
 * error text. It also checks that one const context decompresses correctly from several threads at
 * once.
 */
#include "host/core/ZstdContext.h"
#include "tests/support/ZstdFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

namespace Valdoran::Compression::zstd {
namespace {

ByteBuffer bytes(std::string const& text) {
  return ByteBuffer(reinterpret_cast<std::uint8_t const*>(text.data()), text.size());
}

TEST(ZstdContext, RoundTripsAndRefusesDamagedData) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  ByteBuffer packed = Context::compress(bytes(text));
  // Twenty thousand numbered lines repeat heavily, so the packed data must be under a quarter of
  // the text's size.
  EXPECT_LT(packed.size(), text.size() / 4);

  Context context;
  auto unpacked = context.decompress(packed);
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(unpacked->toString(), text);
  // Decoding the same data a second time through the same context must give the same text again.
  EXPECT_EQ(context.decompress(packed)->toString(), text);  // the context is reusable

  // Dropping the last 7 bytes leaves an incomplete frame, which must be refused as a whole rather
  // than returned in part.
  ByteBuffer truncated(packed.data(), packed.size() - 7);
  EXPECT_FALSE(context.decompress(truncated).has_value());
  EXPECT_FALSE(context.decompress(bytes("not zstd at all")).has_value());
  // An empty buffer is refused, yet a frame made from an empty buffer decodes to zero bytes, so
  // the two cases stay distinct.
  EXPECT_FALSE(context.decompress(ByteBuffer()).has_value());
  EXPECT_EQ(context.decompress(Context::compress(ByteBuffer()))->size(), 0u);
}

TEST(ZstdContext, RefusesOutputBeyondItsLimitBeforeBuildingIt) {
  using Valdoran::Test::runLengthFrame;
  // The limit is 1 MiB, 1048576 bytes, which the expected error texts quote.
  std::size_t const limit = std::size_t(1) << 20;
  // This is 600 KiB of zero bytes at level 1; two such frames concatenated give 1200 KiB, above
  // the limit although each frame alone is below it.
  ByteBuffer const part = Context::compress(ByteBuffer(600 * 1024), 1);
  struct Case {
    char const* what;
    ByteBuffer data;
    char const* reason;  // empty: accepted
  } const cases[] = {
      {"6 GB, declared", runLengthFrame(6'000'000'000ull, true), "would expand beyond 1048576 bytes"},
      // 180 KB that would expand to 6 GB: cut off at the limit.
      {"6 GB, undeclared", runLengthFrame(6'000'000'000ull, false), "would expand beyond 1048576 bytes"},
      {"one byte too many", runLengthFrame(limit + 1, true), "would expand beyond"},
      {"two frames, each within the limit", Valdoran::Test::concatenated(part, part), "would expand beyond"},
      // A frame that asks for a window far larger than its output may be.
      {"128 MiB window", runLengthFrame(1000, false, 27), "Frame requires too much memory"},
      {"exactly the limit, undeclared", runLengthFrame(limit, false), ""},
      {"exactly the limit, declared", runLengthFrame(limit, true), ""},
  };
  Context context;
  for (auto const& c : cases) {
    std::string error;
    auto out = context.decompress(c.data, limit, &error);
    // An empty reason marks a case that must succeed with exactly the limit's worth of 'x' bytes.
    if (*c.reason) {
      EXPECT_FALSE(out.has_value()) << c.what;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
    } else {
      ASSERT_TRUE(out.has_value()) << c.what << ": " << error;
      EXPECT_EQ(out->size(), limit) << c.what;
      EXPECT_TRUE(std::all_of(out->data(), out->data() + out->size(), [](auto b) { return b == 'x'; })) << c.what;
    }
  }
  // The limit of one call does not stay with the context.
  EXPECT_EQ(context.decompress(runLengthFrame(3 * limit, false))->size(), 3 * limit);
}

TEST(ZstdContextConcurrency, OneContextServesManyThreads) {
  std::vector<std::string> texts;
  std::vector<ByteBuffer> packed;
  for (int i = 0; i < 8; ++i) {
    std::string text;
    // Thread i gets 2000 * (i + 1) lines, so the eight inputs differ in both content and size.
    for (int line = 0; line < 2000 * (i + 1); ++line) text += "thread " + std::to_string(i) + " line " + std::to_string(line) + "\n";
    texts.push_back(text);
    packed.push_back(Context::compress(bytes(text), 1));
  }
  // The context is const and is shared by 8 threads that each decode their own data 20 times;
  // every failure or mismatch is counted.
  Context const context;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        auto out = context.decompress(packed[i]);
        if (!out || out->toString() != texts[i]) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace Valdoran::Compression::zstd
