/*
 * Exercises ShaderStorageBuffer on the GL context from the GlTest fixture: allocation, partial
 * upload and read-back, range checks, the size limit, binding by block name in a compute program,
 * and use across threads. kSumCompute reads two storage blocks and writes one float per texel, so
 * the result image shows whether each block reached the name it was bound to. The thread test
 * joins each thread before the next step, so each step sees the previous one finished.
 */
#include "GlTestSupport.h"

#include "host/core/Log.h"
#include "host/gl/Commands.h"
#include "host/gl/GlImage.h"
#include "host/gl/Program.h"
#include "host/gl/ShaderStorageBuffer.h"
#include "host/image/TypedImage.h"

#include <cstdint>
#include <thread>
#include <vector>

namespace Valdoran::GL {
namespace {

using Testing::GlTest;

/// Writes, for every texel x, the sum of the entries x and x + offset of two
/// storage blocks.
char const* const kSumCompute = R"(layout(local_size_x = 8) in;
layout(r32f) uniform writeonly image2D u_out;
layout(std430) readonly buffer first_block { int first[]; };
layout(std430) readonly buffer second_block { int second[]; };
uniform int u_offset;
void main() {
  int x = int(gl_GlobalInvocationID.x);
  if (x >= imageSize(u_out).x) return;
  imageStore(u_out, ivec2(x, 0), vec4(float(first[x] + second[x + u_offset])));
}
)";

TEST_F(GlTest, StorageBuffersHoldWhatIsUploadedAndRefuseRangesOutsideTheirStorage) {
  // A fresh buffer reports GL_STATIC_DRAW usage and holds zero bytes until allocate is called.
  ShaderStorageBuffer buffer;
  EXPECT_EQ(buffer.usage(), static_cast<GLenum>(GL_STATIC_DRAW));
  EXPECT_EQ(buffer.size(), 0u);
  std::vector<std::int32_t> const values{3, -1, 7, 42};
  ASSERT_TRUE(buffer.allocate(values.size() * sizeof(std::int32_t), values.data()));
  EXPECT_EQ(buffer.size(), 16u);
  std::vector<std::int32_t> back(4, 0);
  ASSERT_TRUE(buffer.read(back.data(), 16));
  EXPECT_EQ(back, values);

  std::int32_t const replacement = 9;
  // Writes 4 bytes at byte offset 8, which is the third int, so the 7 becomes 9.
  ASSERT_TRUE(buffer.upload(&replacement, 4, 8));
  ASSERT_TRUE(buffer.read(back.data(), 16));
  EXPECT_EQ(back, (std::vector<std::int32_t>{3, -1, 9, 42}));
  // Offset 16 plus 4 bytes ends at 20, past the 16-byte storage.
  EXPECT_FALSE(buffer.upload(&replacement, 4, 16));
  // Reads 8 bytes starting at offset 12, which would end at 20, also past the end.
  EXPECT_FALSE(buffer.read(back.data(), 8, 12));
  // An offset of size_t(-4) plus 8 bytes wraps round to 4 in unsigned arithmetic, and the upload
  // must still be refused.
  EXPECT_FALSE(buffer.upload(&replacement, 8, std::size_t(-4)));

  // Collects Error messages for the rest of the test so the reason for the refusal can be checked.
  Log::Capture log(Log::Error);
  std::size_t const largest = ShaderStorageBuffer::maximumBlockSize();
  ASSERT_GT(largest, 0u);
  EXPECT_FALSE(buffer.allocate(largest + 4));
  EXPECT_TRUE(log.contains(Log::Error, "exceeds the largest storage block"));
}

TEST_F(GlTest, ProgramsReadStorageBlocksBoundByName) {
  auto program = Program::createComputeFromSource(kSumCompute);
  ASSERT_TRUE(program);
  std::vector<std::int32_t> const a{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<std::int32_t> const b{100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};
  ShaderStorageBuffer first;
  ShaderStorageBuffer second;
  ASSERT_TRUE(first.allocate(a.size() * 4, a.data()));
  ASSERT_TRUE(second.allocate(b.size() * 4, b.data()));

  GlImage target(ImageDescriptor(PixelType::Float, {10, 1, 1}, 1));
  ASSERT_TRUE(program->enable());
  ASSERT_TRUE(program->bindImage("u_out", target, GL_WRITE_ONLY));
  // Blocks are bound in reverse declaration order, so a matching result shows that binding goes by
  // name.
  ASSERT_TRUE(program->bindShaderStorageBuffer("second_block", second));
  ASSERT_TRUE(program->bindShaderStorageBuffer("first_block", first));
  EXPECT_FALSE(program->bindShaderStorageBuffer("no_such_block", first));
  program->setArgument("u_offset", 2);
  // Two groups of 8 invocations give 16 for 10 texels, and invocations 10 to 15 return at the
  // imageSize guard. With offset 2, texel 9 reads second[11], the last of b's 12 entries.
  program->dispatchCompute(2);
  program->unbindImages();
  program->unbindShaderStorageBuffers();
  program->disable();
  // Makes the shader's image writes visible before the image is copied to memory.
  memoryBarrier(GL_ALL_BARRIER_BITS);
  auto const result = dynamic_cast<TypedImage<float> const&>(*target.toMem());
  // For x = 0 this is 1 + 300 = 301; for x = 9 it is 10 + 1200 = 1210.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(result.value(x, 0), static_cast<float>(a[x] + b[x + 2])) << x;
}

/// Threads meet here: the ThreadSanitizer run checks these.
class ShaderStorageBufferConcurrency : public GlTest {};

TEST_F(ShaderStorageBufferConcurrency, BuffersMadeOnOneThreadAreReadOnAnotherAndDeletedOnAThird) {
  std::unique_ptr<ShaderStorageBuffer> buffer;
  std::thread maker([&] {
    std::vector<std::int32_t> const values{5, 6};
    buffer = std::make_unique<ShaderStorageBuffer>();
    buffer->allocate(8, values.data());
    flush();
  });
  maker.join();
  std::vector<std::int32_t> back(2, 0);
  ASSERT_TRUE(buffer->read(back.data(), 8));
  EXPECT_EQ(back, (std::vector<std::int32_t>{5, 6}));
  // The name is kept here because the buffer object is gone once the destroyer thread resets the
  // pointer.
  GLuint const id = buffer->id();
  std::thread destroyer([&] { buffer.reset(); });
  destroyer.join();
  // Called before glIsBuffer so the deletion issued on the destroyer thread has taken effect when
  // the name is checked.
  finish();
  EXPECT_FALSE(glIsBuffer(id));
}

}  // namespace
}  // namespace Valdoran::GL
