/*
 * Checks the in-memory image layer from the factory up. MemImage::create picks a TypedImage for
 * each pixel type, and TypedImage lays its elements out channel-interleaved. SharedImage holds
 * several representations of one image and converts or downloads between them according to which
 * one was marked dirty last. FakeDevice is a second representation that keeps a memory clone and
 * counts its conversions, while Opaque can never give memory back, which drives the error paths of
 * clone. The later tests cover IntensityMask, the kind, focus and per-frame components of
 * SharedImageSet, clone keeping the type through DerivedSet, and DataList filtering by kind and
 * modality.
 */
#include "host/algorithm/DataList.h"
#include "host/image/IntensityMask.h"
#include "host/image/SharedImage.h"
#include "host/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Valdoran {
namespace {

TEST(MemImage, CreatesATypedImagePerPixelType) {
  // Each case pairs a pixel type with a dynamic_cast check for the TypedImage it must produce and
  // the byte width of one element.
  struct Case {
    PixelType type;
    bool (*isRightType)(MemImage*);
    std::size_t elementSize;
  } cases[] = {
      {PixelType::Char, [](MemImage* m) { return dynamic_cast<TypedImage<char>*>(m) != nullptr; }, 1},
      {PixelType::UChar, [](MemImage* m) { return dynamic_cast<TypedImage<unsigned char>*>(m) != nullptr; }, 1},
      {PixelType::Short, [](MemImage* m) { return dynamic_cast<TypedImage<short>*>(m) != nullptr; }, 2},
      {PixelType::UShort, [](MemImage* m) { return dynamic_cast<TypedImage<unsigned short>*>(m) != nullptr; }, 2},
      {PixelType::Int, [](MemImage* m) { return dynamic_cast<TypedImage<int>*>(m) != nullptr; }, 4},
      {PixelType::UInt, [](MemImage* m) { return dynamic_cast<TypedImage<unsigned>*>(m) != nullptr; }, 4},
      {PixelType::Float, [](MemImage* m) { return dynamic_cast<TypedImage<float>*>(m) != nullptr; }, 4},
      {PixelType::HalfFloat, [](MemImage* m) { return dynamic_cast<TypedImage<float>*>(m) != nullptr; }, 4},
      {PixelType::Double, [](MemImage* m) { return dynamic_cast<TypedImage<double>*>(m) != nullptr; }, 8},
  };
  // HalfFloat is expected to be held as float, four bytes per element, just like Float.
  for (auto const& c : cases) {
    // 3 x 2 x 2 pixels with 2 channels are 24 elements, so byteSize must be 24 times the element
    // size, for example 192 bytes for Double.
    ImageDescriptor d(c.type, {3, 2, 2}, 2);
    auto image = MemImage::create(d);
    EXPECT_TRUE(c.isRightType(image.get())) << Utils::pixelTypeName(c.type);
    EXPECT_EQ(image->byteSize(), 24 * c.elementSize);
    EXPECT_EQ(image->descriptor().pixelType(), c.type);
  }
  // Each of these must throw std::invalid_argument rather than build an image: Bytes3 has no
  // TypedImage, a zero width gives an empty image, and a TypedImage<short> refuses a Float
  // descriptor.
  EXPECT_THROW(MemImage::create(ImageDescriptor(PixelType::Bytes3, {1, 1, 1})), std::invalid_argument);
  EXPECT_THROW(MemImage::create(ImageDescriptor(PixelType::Float, {0, 1, 1})), std::invalid_argument);
  EXPECT_THROW(TypedImage<short>(ImageDescriptor(PixelType::Float, {1, 1, 1})), std::invalid_argument);
}

TEST(TypedImage, ElementsAreChannelInterleavedRowsThenSlices) {
  TypedImage<int> image(ImageDescriptor(PixelType::Int, {4, 3, 2}, 2));
  image.setValue(1, 2, 1, 1, 77);
  // The flat index is ((z * height + y) * width + x) * channels + channel. For x 1, y 2, z 1 and
  // channel 1 in a 4 x 3 x 2 image of 2 channels, that is ((1 * 3 + 2) * 4 + 1) * 2 + 1 = 43.
  EXPECT_EQ(image.pointer()[((1 * 3 + 2) * 4 + 1) * 2 + 1], 77);
  EXPECT_EQ(image.valueAsDouble(1, 2, 1, 1), 77.0);
}

/// A representation that is not memory, to exercise conversion and download.
struct FakeDevice : Image {
  // Keeps its own deep copy of the pixels, so later writes to memory do not reach it until a new
  // conversion.
  explicit FakeDevice(MemImage const& m) : Image(m.descriptor()), copy(m.clone()) {}
  // Counts every conversion in the shared static counter, and the SharedImage test reads that
  // count to tell a fresh conversion from a reused one.
  static std::shared_ptr<FakeDevice> convertFromMem(MemImage const& m) {
    ++conversions;
    return std::make_shared<FakeDevice>(m);
  }
  // Hands out a clone, so the memory that SharedImage downloads never aliases this
  // representation's copy.
  std::shared_ptr<MemImage> toMem() const override { return copy->clone(); }
  std::shared_ptr<MemImage> copy;
  static inline int conversions = 0;
};

TEST(SharedImage, ConvertsOnDemandAndDownloadsWhenAnotherRepresentationIsNewer) {
  SharedImage image(ImageDescriptor(PixelType::Float, {2, 2, 1}));
  // Writes through the memory representation and then marks it newest with setDirtyMem, which
  // makes any other representation stale.
  static_cast<TypedImage<float>*>(image.mem())->setValue(1, 1, 0, 0, 3.5f);
  image.setDirtyMem();
  FakeDevice::conversions = 0;
  // The first request converts from memory. The second must return the same pointer without
  // converting again, so the counter stays at 1.
  auto device = image.sharedCustom<FakeDevice>();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(image.sharedCustom<FakeDevice>(), device);
  EXPECT_EQ(FakeDevice::conversions, 1);

  // The device copy becomes the newest: memory must be downloaded from it.
  static_cast<TypedImage<float>*>(std::const_pointer_cast<FakeDevice>(device)->copy.get())->setValue(0, 0, 0, 0, 9.f);
  // The device copy was written through const_pointer_cast because sharedCustom hands out a const
  // pointer. Marking FakeDevice dirty makes memory stale, so the next mem() downloads through
  // toMem and sees 9 at (0, 0).
  image.setDirty<FakeDevice>();
  EXPECT_EQ(static_cast<TypedImage<float> const*>(image.mem())->value(0, 0), 9.f);

  // Writing memory again makes the device copy stale: a new conversion follows.
  image.setDirtyMem();
  // currentRepresentation returns only an up-to-date representation and never converts, so a stale
  // device copy yields nullptr.
  EXPECT_EQ(image.currentRepresentation<FakeDevice>(), nullptr);
  image.sharedCustom<FakeDevice>();
  EXPECT_EQ(FakeDevice::conversions, 2);
}

TEST(SharedImage, AssignReplacesContentAndCloneCopiesAttributes) {
  SharedImage image(ImageDescriptor(PixelType::Short, {2, 1, 1}));
  image.setModality(4);
  // Modality and mask are attributes: assign below replaces only the content, and clone must carry
  // both.
  image.setMask(std::make_shared<IntensityMask>(PixelType::Short, -32768.f));
  auto replacement = std::make_shared<TypedImage<float>>(ImageDescriptor(PixelType::Float, {5, 5, 1}));
  replacement->setValue(4, 4, 0, 0, 1.25f);
  // The descriptor follows the replacement, so Short 2 x 1 x 1 becomes Float 5 x 5 x 1.
  image.assign(std::static_pointer_cast<MemImage>(replacement));
  EXPECT_EQ(image.descriptor().pixelType(), PixelType::Float);
  EXPECT_EQ(image.descriptor().width(), 5);

  // A full clone copies the pixels into a separate buffer but shares the same mask object, as the
  // pointer comparison shows.
  auto deep = image.clone();
  EXPECT_EQ(static_cast<TypedImage<float> const*>(deep->mem())->value(4, 4), 1.25f);
  EXPECT_NE(deep->mem(), image.mem());
  EXPECT_EQ(deep->modality(), 4);
  EXPECT_EQ(deep->mask(), image.mask());
  // An attributes-only clone has the same descriptor but zero-filled pixels, so the value set at
  // (4, 4) reads back as 0.
  auto shell = image.clone(SharedImage::AttributesOnly);
  EXPECT_EQ(shell->descriptor(), image.descriptor());
  EXPECT_EQ(static_cast<TypedImage<float> const*>(shell->mem())->value(4, 4), 0.f);
}

TEST(SharedImage, AttributesOnlyCopyAllocatesNoPixelsUntilRead) {
  SharedImage image(ImageDescriptor(PixelType::Float, {8, 4, 1}));
  auto shell = image.clone(SharedImage::AttributesOnly);
  EXPECT_EQ(shell->descriptor(), image.descriptor());
  // Assigning a device representation to a shell that was never read leaves that representation
  // current as it is.
  auto device = std::make_shared<FakeDevice>(*image.mem());
  shell->assign(std::static_pointer_cast<Image>(device));
  EXPECT_EQ(shell->currentRepresentation<FakeDevice>(), device);

  // Reading mem() of a fresh shell allocates a memory image of the same descriptor on demand.
  auto readFirst = image.clone(SharedImage::AttributesOnly);
  ASSERT_NE(readFirst->mem(), nullptr);
  EXPECT_EQ(readFirst->mem()->descriptor(), image.descriptor());
}

/// A representation that cannot be turned into memory.
struct Opaque : Image {
  Opaque() : Image(ImageDescriptor(PixelType::Float, {2, 2, 1})) {}
  // Returning nullptr is how this representation says it cannot be turned into memory.
  std::shared_ptr<MemImage> toMem() const override { return nullptr; }
};

TEST(SharedImage, CloningContentThatCannotBeReadIsAnError) {
  SharedImage image(std::static_pointer_cast<Image>(std::make_shared<Opaque>()));
  EXPECT_EQ(image.mem(), nullptr);
  // A full clone needs the pixels, so it throws when no memory can be obtained. An attributes-only
  // clone needs only the descriptor and succeeds.
  EXPECT_THROW(image.clone(), std::runtime_error);
  EXPECT_EQ(image.clone(SharedImage::AttributesOnly)->descriptor(), image.descriptor());
}

TEST(IntensityMask, MarksTheInvalidValueOutsideNaNIncluded) {
  // maskValue is 0 for the invalid value and positive otherwise. The NaN mask must treat NaN as
  // matching itself, which a plain == comparison would not do.
  IntensityMask nanMask(PixelType::Float, NAN);
  IntensityMask shortMask(PixelType::Short, -32768.f);
  float nan = NAN, one = 1.f, low = -32768.f;
  EXPECT_EQ(nanMask.maskValue(0, 0, 0, &nan), 0);
  EXPECT_GT(nanMask.maskValue(0, 0, 0, &one), 0);
  EXPECT_EQ(shortMask.maskValue(0, 0, 0, &low), 0);
  // The Short mask's invalid value is -32768, so NaN is an ordinary, valid value there.
  EXPECT_GT(shortMask.maskValue(0, 0, 0, &nan), 0);
}

// A minimal component that carries one int and compares by value, used to check which frame a
// component list ends up on.
struct Marker : DataComponent<Marker> {
  explicit Marker(int v = 0) : v(v) {}
  std::string id() const override { return "Marker"; }
  bool operator==(Marker const& o) const { return v == o.v; }
  int v;
};

struct DerivedSet : SharedImageSet {
  int extra = 0;

 protected:
  // Overriding createEmpty lets clone build a DerivedSet instead of a plain SharedImageSet, and
  // copyExtraTo then copies the extra field. The static_cast relies on the target coming from
  // createEmpty.
  std::unique_ptr<SharedImageSet> createEmpty() const override { return std::make_unique<DerivedSet>(); }
  void copyExtraTo(SharedImageSet& target) const override { static_cast<DerivedSet&>(target).extra = extra; }
};

TEST(SharedImageSet, KindFollowsFramesAndSlicesAndFocusResolvesMinusOne) {
  SharedImageSet set;
  // The kind follows the content: 0 when empty, 1 for one single-slice image, 3 once a second such
  // frame is added, and 2 for one image of 3 slices, until setKind fixes it.
  EXPECT_EQ(set.kind(), 0);
  set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {4, 4, 1})));
  EXPECT_EQ(set.kind(), 1);
  set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {4, 4, 1})));
  EXPECT_EQ(set.kind(), 3);
  SharedImageSet volumes;
  volumes.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, {4, 4, 3})));
  EXPECT_EQ(volumes.kind(), 2);
  volumes.setKind(4);
  EXPECT_EQ(volumes.kind(), 4);

  // With focus on 1, index -1 resolves to the focused frame, while index 2 is past the two frames
  // and yields nullptr.
  set.selection().setFocus(1);
  EXPECT_EQ(set.get(-1), set.get(1));
  EXPECT_EQ(set.get(2), nullptr);
}

TEST(SharedImageSet, ComponentListsAddedAfterFramesBelongToThoseFrames) {
  SharedImageSet set;
  for (int i = 0; i < 3; ++i) {
    set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {1, 1, 1})));
    DataComponentList list;
    list.add(std::make_unique<Marker>(i));
    // Each list is added right after its frame, so list i must belong to frame i.
    set.elementwiseComponents().add(list);
  }
  for (int i = 0; i < 3; ++i) {
    // Reads go through a const reference. Index 7 has no frame and gives an empty list.
    auto const& constSet = set;
    ASSERT_NE(constSet.elementwiseComponents().components(i).get<Marker>(), nullptr) << i;
    EXPECT_EQ(constSet.elementwiseComponents().components(i).get<Marker>()->v, i);
  }
  EXPECT_TRUE(static_cast<SharedImageSet const&>(set).elementwiseComponents().components(7).empty());
}

TEST(SharedImageSet, CloneKeepsTypeAndOptionallyDropsImages) {
  DerivedSet set;
  set.extra = 7;
  set.setModality(4);
  set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 1})));
  set.setTimestamp(0, 12.5);
  set.properties().setParam("topDown", true);

  // A full clone keeps the derived type with its extra field, the timestamps and the image count.
  // It holds its own copies of the images, so the pointers differ.
  auto full = set.clone();
  ASSERT_NE(dynamic_cast<DerivedSet*>(full.get()), nullptr);
  EXPECT_EQ(static_cast<DerivedSet*>(full.get())->extra, 7);
  EXPECT_EQ(full->size(), 1u);
  EXPECT_EQ(full->timestamp(0), 12.5);
  EXPECT_NE(full->get(0), set.get(0));

  // NoImages drops the frames but keeps modality and properties such as topDown.
  auto empty = set.clone(SharedImageSet::NoImages);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->modality(), 4);
  EXPECT_TRUE(empty->properties().paramOr("topDown", false));
}

TEST(DataList, GetImagesFiltersByKindAndModality) {
  SharedImageSet a, b;
  a.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 3})));
  a.setModality(4);
  b.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 1})));
  DataList list{&a, &b};
  // With no arguments every set is returned. Kind 0 lets the volume set a through, so 0 places no
  // limit on kind, and modality 4 excludes b.
  EXPECT_EQ(list.getImages().size(), 2u);
  EXPECT_EQ(list.getImages(0, 4), std::vector<SharedImageSet*>{&a});
  EXPECT_EQ(list.getImages(1, 0), std::vector<SharedImageSet*>{&b});
  // Neither set has kind 3, so getImage finds nothing.
  EXPECT_EQ(list.getImage(3, 0), nullptr);
}

}  // namespace
}  // namespace Valdoran
