/*
 * Checks that GlImage uploads and reads back every supported pixel type, using layered textures
 * when there are several slices, and that it refuses double pixels and five channels. It also
 * checks that a SharedImage hands out one texture on repeated requests, that a texture can be read
 * from another thread's context, and how ContextManager::runWithOpenGL leaves the thread's
 * context.
 */
#include "GlTestSupport.h"

#include "host/gl/GlImage.h"
#include "host/gl/GlSharedImage.h"
#include "host/image/TypedImage.h"

#include <thread>

namespace Valdoran::GL {
namespace {

using Testing::GlTest;

template <typename T>
TypedImage<T> pattern(Eigen::Vector3i const& size, int channels) {
  TypedImage<T> image(ImageDescriptor(Utils::pixelTypeId<T>(), size, channels));
  // (i * 7) % 113 - 3 stays within -3..109, which fits every tested type and gives signed types
  // some negative values.
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = static_cast<T>((i * 7) % 113) - static_cast<T>(3);
  return image;
}

template <typename T>
void expectRoundTrip(Eigen::Vector3i const& size, int channels) {
  TypedImage<T> const image = pattern<T>(size, channels);
  GlImage texture(image.descriptor(), image.data());
  // An image is layered exactly when it has more than one slice.
  EXPECT_EQ(texture.isLayered(), size.z() > 1);
  auto memory = texture.toMem();
  ASSERT_TRUE(memory);
  ASSERT_EQ(memory->descriptor(), image.descriptor());
  auto const* typed = dynamic_cast<TypedImage<T> const*>(memory.get());
  ASSERT_TRUE(typed);
  for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(typed->pointer()[i], image.pointer()[i]) << i;
}

TEST_F(GlTest, GlImageUploadsAndReadsBackEveryPixelType) {
  // Odd widths catch row-alignment faults; several slices make array textures.
  expectRoundTrip<float>({5, 3, 1}, 1);
  expectRoundTrip<float>({5, 3, 1}, 2);
  expectRoundTrip<float>({3, 2, 4}, 4);
  expectRoundTrip<short>({7, 3, 2}, 2);
  expectRoundTrip<unsigned short>({7, 3, 1}, 1);
  expectRoundTrip<unsigned char>({7, 3, 1}, 3);
  expectRoundTrip<int>({7, 3, 1}, 1);
}

TEST_F(GlTest, GlImageRefusesDoublePixels) {
  // Double pixels and five channels are both unsupported, and constructing from an unsupported
  // descriptor throws.
  EXPECT_FALSE(GlImage::supports(PixelType::Double, 1));
  EXPECT_FALSE(GlImage::supports(PixelType::Float, 5));
  EXPECT_THROW(GlImage(ImageDescriptor(PixelType::Double, {2, 2, 1})), std::invalid_argument);
}

TEST_F(GlTest, SharedImageGetsATextureAndReadsItBack) {
  auto shared = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(pattern<float>({4, 4, 1}, 2))));
  auto texture = sharedGlImage(*shared);
  ASSERT_TRUE(texture);
  // A second call returns the same texture object.
  EXPECT_EQ(sharedGlImage(*shared).get(), texture.get());

  // makeSharedImage wraps a texture made from the same pixels, and mem() reads it back for
  // comparison.
  auto fromTexture = makeSharedImage(std::make_shared<GlImage>(shared->descriptor(), shared->mem()->data()));
  auto const* memory = dynamic_cast<TypedImage<float> const*>(fromTexture->mem());
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->at(3, 2, 0, 1), static_cast<TypedImage<float> const*>(shared->mem())->at(3, 2, 0, 1));
}

TEST_F(GlTest, TexturesAreSharedWithTheContextsOfOtherThreads) {
  TypedImage<float> const image = pattern<float>({6, 5, 1}, 1);
  auto texture = std::make_shared<GlImage>(image.descriptor(), image.data());
  // glFinish completes the upload before a context on another thread reads the texture.
  glFinish();
  std::shared_ptr<MemImage> readOnOtherThread;
  bool otherHadContext = true;
  std::thread other([&] {
    otherHadContext = ContextManager::get().hasCurrent();
    // runWithOpenGL provides a context for the thread that had none, and the texture is read
    // through it.
    ContextManager::get().runWithOpenGL([&] { readOnOtherThread = texture->toMem(); });
  });
  other.join();
  EXPECT_FALSE(otherHadContext);
  ASSERT_TRUE(readOnOtherThread);
  EXPECT_EQ(readOnOtherThread->valueAsDouble(5, 4, 0), image.at(5, 4));
}

// A worker thread with no context of its own checks that runWithOpenGL makes a context current
// during the call, releases it afterwards by default, and keeps it current when passed true.
TEST(ContextManager, RunWithOpenGLReleasesTheThreadContextUnlessAskedToKeepIt) {
  std::thread worker([] {
    auto& manager = ContextManager::get();
    bool ran = false;
    manager.runWithOpenGL([&] { ran = manager.hasCurrent(); });
    EXPECT_TRUE(ran);
    EXPECT_FALSE(manager.hasCurrent());
    manager.runWithOpenGL([] {}, true);
    EXPECT_TRUE(manager.hasCurrent());
  });
  worker.join();
}

}  // namespace
}  // namespace Valdoran::GL
