/*
 * Tests the channel-data helpers: finding a FrameAcquisition in a component list or an image set,
 * deciding whether a set is channel data, and permuting a three-axis image between
 * ChannelDataLayout orderings. The set tests build two Short frames with the channel-data modality
 * and a set-wide acquisition, then add a per-frame acquisition to see which one a frame index
 * resolves to. Acquisitions here differ only in their event count, which is how each test tells
 * them apart. The typed permutation test runs over nine pixel kinds and checks every voxel, the
 * descriptor and the way back to the source layout.
 */
#include "acquisition/ChannelDataHelpers.h"
#include "tests/acquisition/FrameAcquisitionTestSupport.h"

#include "host/image/SharedImage.h"
#include "host/image/TypedImage.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <stdexcept>

namespace Valdoran::US {
namespace {

using L = ChannelDataLayout;

/// An acquisition told apart by its number of events.
FrameAcquisition acquisitionWithEvents(int n) {
  // Events are default PulseEchoEvents on the same test array for every call, so the event count
  // is the only thing that differs between two of these acquisitions.
  return FrameAcquisition(Valdoran::Test::linear128(), std::vector<PulseEchoEvent>(static_cast<std::size_t>(n)));
}

// Adds nothing to its base; it shows that the lookup takes only the exact type FrameAcquisition,
// not a subclass.
class DerivedAcquisition : public FrameAcquisition {};

TEST(ChannelDataHelpers, ComponentListLookup) {
  DataComponentList empty;
  EXPECT_FALSE(isChannelData(empty));
  EXPECT_EQ(getFrameAcquisition(empty), nullptr);

  DataComponentList list;
  list.add(std::make_unique<L>());
  list.add(std::make_unique<DerivedAcquisition>());
  EXPECT_FALSE(isChannelData(list));  // a derived class does not count
  // The pointer returned by add is later compared with the lookup result, and its single event
  // confirms that it is this object.
  auto* first = list.add(std::make_unique<FrameAcquisition>(acquisitionWithEvents(1)));
  ASSERT_TRUE(isChannelData(list));
  EXPECT_EQ(getFrameAcquisition(list), first);
  EXPECT_EQ(getFrameAcquisition(list)->events().size(), 1u);
}

class ChannelDataSet : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two frames of 4 x 8 x 2 Short voxels; the modality and the set-wide two-event acquisition
    // together make the set channel data.
    for (int i = 0; i < 2; ++i) m_set.add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Short, {4, 8, 2})));
    m_set.setModality(ChannelDataModality);
    m_set.components().add(std::make_unique<FrameAcquisition>(acquisitionWithEvents(2)));
  }
  SharedImageSet m_set;
};

TEST_F(ChannelDataSet, FallsBackToTheSetsOwnAcquisition) {
  EXPECT_TRUE(isChannelData(m_set, 0));
  EXPECT_EQ(getFrameAcquisition(m_set, 0), getFrameAcquisition(m_set.components()));
  // Changing the modality turns the check off while the lookup still finds the acquisition, so
  // only the check depends on the modality.
  m_set.setModality(1);
  EXPECT_FALSE(isChannelData(m_set, 0));
  EXPECT_EQ(getFrameAcquisition(m_set, 0), getFrameAcquisition(m_set.components()));
}

TEST_F(ChannelDataSet, PrefersTheFramesAcquisitionAndResolvesTheFocus) {
  // Only frame 1 gets its own three-event acquisition; frame 0 keeps falling back to the set's
  // two-event one.
  m_set.elementwiseComponents().components(1).add(std::make_unique<FrameAcquisition>(acquisitionWithEvents(3)));
  EXPECT_EQ(getFrameAcquisition(m_set, 1)->events().size(), 3u);
  EXPECT_EQ(getFrameAcquisition(m_set, 0)->events().size(), 2u);
  // Index -1 stands for the selection's focused frame, which is frame 1 from here on.
  m_set.selection().setFocus(1);
  EXPECT_EQ(getFrameAcquisition(m_set, -1)->events().size(), 3u);
  EXPECT_TRUE(isChannelData(m_set, -1));
}

// A modality and an acquisition are not enough without images: neither index 0 nor the focus index
// counts as channel data.
TEST(ChannelDataHelpers, AnEmptySetIsNoChannelData) {
  SharedImageSet set;
  set.setModality(ChannelDataModality);
  set.components().add(std::make_unique<FrameAcquisition>());
  EXPECT_FALSE(isChannelData(set, 0));
  EXPECT_FALSE(isChannelData(set, -1));
}

// Pins the list rules: erasing an absent type returns false and emits no signal, getOrCreate
// creates once and then returns the same object, adding a type already held puts the new value
// into the held object and returns it, and adding null returns null.
TEST(ChannelDataHelpers, ComponentListRulesTheModelReliesOn) {
  DataComponentList list;
  int signals = 0;
  list.signalChanged.connect([&] { ++signals; });

  EXPECT_FALSE(list.erase<L>());
  EXPECT_EQ(signals, 0);

  // Creating the missing layout default-constructs it and emits exactly one change signal.
  L& layout = list.getOrCreate<L>();
  EXPECT_EQ(layout, L());
  EXPECT_EQ(signals, 1);
  EXPECT_EQ(&list.getOrCreate<L>(), &layout);
  EXPECT_EQ(list.size(), 1u);

  auto* geometry = list.add(std::make_unique<FrameGeometryMetadata>());
  EXPECT_EQ(signals, 2);
  FrameAcquisition const generated(Valdoran::Test::linear128(), Valdoran::Test::focusedRecord(4));
  // The list already holds a default geometry component, so this add returns that same object, now
  // holding the generated value, and the signal count stays at 2.
  auto* same = list.add(std::make_unique<FrameGeometryMetadata>(*generated.frameGeometry()));
  EXPECT_EQ(same, geometry);
  EXPECT_EQ(signals, 2);
  EXPECT_EQ(*geometry, *generated.frameGeometry());
  EXPECT_EQ(list.add(std::unique_ptr<FrameAcquisition>()), nullptr);

  // getOrCreate of a type not yet held yields a default acquisition; after erasing the layout, the
  // geometry and the acquisition remain, which gives the size of 2.
  EXPECT_EQ(list.getOrCreate<FrameAcquisition>(), FrameAcquisition());
  EXPECT_TRUE(list.erase<L>());
  EXPECT_EQ(list.get<L>(), nullptr);
  EXPECT_EQ(list.size(), 2u);
}

template <typename T>
class PermuteChannelData : public ::testing::Test {};

struct Char { using Type = char; static constexpr PixelType Pixel = PixelType::Char; };
struct UChar { using Type = unsigned char; static constexpr PixelType Pixel = PixelType::UChar; };
struct Short { using Type = short; static constexpr PixelType Pixel = PixelType::Short; };
struct UShort { using Type = unsigned short; static constexpr PixelType Pixel = PixelType::UShort; };
struct Int { using Type = int; static constexpr PixelType Pixel = PixelType::Int; };
struct UInt { using Type = unsigned int; static constexpr PixelType Pixel = PixelType::UInt; };
struct Float { using Type = float; static constexpr PixelType Pixel = PixelType::Float; };
// HalfFloat pixels are read and written through float; the integers below 100 written here are
// values a half float holds exactly.
struct Half { using Type = float; static constexpr PixelType Pixel = PixelType::HalfFloat; };
struct Double { using Type = double; static constexpr PixelType Pixel = PixelType::Double; };
using PixelKinds = ::testing::Types<Char, UChar, Short, UShort, Int, UInt, Float, Half, Double>;
TYPED_TEST_SUITE(PermuteChannelData, PixelKinds);

TYPED_TEST(PermuteChannelData, MovesEveryVoxelAndBack) {
  using T = typename TypeParam::Type;
  // All sizes differ, so swapping any two axes changes the dimensions; K is the channel count of
  // each voxel.
  int const C = 5, F = 7, S = 6, K = 2;
  ImageDescriptor descriptor(TypeParam::Pixel, {C, F, S}, K);
  // The test expects this spacing to come back exactly as set after permuting, not reordered with
  // the axes.
  descriptor.setSpacing({0.3, 0.05, 1.0}, true);
  TypedImage<T> source(descriptor);
  // Weights every index differently, e.g. (c, f, s, k) = (1, 2, 3, 1) gives (11 + 6 + 51 + 1) %
  // 100 = 69, so most misplaced voxels show up as a wrong value.
  auto valueOf = [](int c, int f, int s, int k) { return static_cast<T>((c * 11 + f * 3 + s * 17 + k) % 100); };
  for (int s = 0; s < S; ++s)
    for (int f = 0; f < F; ++f)
      for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k) source.setValue(c, f, s, k, valueOf(c, f, s, k));

  // The default layout matches the {C, F, S} descriptor; the wanted one puts slow time first, so
  // the output is S x C x F and result(s, c, f) must equal source(c, f, s).
  L const wanted(L::SlowTime, L::Channels, L::FastTime);
  // Runs the permutation on four OpenMP threads and restores the earlier maximum afterwards, so
  // later tests keep their thread count.
  int const previous = omp_get_max_threads();
  omp_set_num_threads(4);
  auto permuted = permuteChannelData(source, L(), wanted);
  omp_set_num_threads(previous);
  ASSERT_NE(permuted, nullptr);
  EXPECT_EQ(permuted->descriptor().dimensions(), Eigen::Vector3i(S, C, F));
  EXPECT_EQ(permuted->descriptor().pixelType(), TypeParam::Pixel);
  EXPECT_EQ(permuted->descriptor().channels(), K);
  EXPECT_EQ(permuted->descriptor().spacing(), descriptor.spacing());
  auto const& result = dynamic_cast<TypedImage<T> const&>(*permuted);
  for (int s = 0; s < S; ++s)
    for (int f = 0; f < F; ++f)
      for (int c = 0; c < C; ++c)
        for (int k = 0; k < K; ++k) ASSERT_EQ(result.value(s, c, f, k), valueOf(c, f, s, k));

  // Permuting back must give the original descriptor and the same raw buffer, element for element.
  auto back = permuteChannelData(*permuted, wanted, L());
  auto const& restored = dynamic_cast<TypedImage<T> const&>(*back);
  EXPECT_EQ(back->descriptor(), descriptor);
  EXPECT_TRUE(std::equal(restored.pointer(), restored.pointer() + restored.size(), source.pointer()));

  // Permuting between equal layouts must produce an identical copy.
  auto same = permuteChannelData(source, wanted, wanted);
  auto const& copy = dynamic_cast<TypedImage<T> const&>(*same);
  EXPECT_TRUE(std::equal(copy.pointer(), copy.pointer() + copy.size(), source.pointer()));
}

// A frame of 64 channels x 2000 samples x 10 events; the modulus keeps every value within short,
// and the spot checks include the very last voxel.
TEST(ChannelDataHelpers, PermutesAFullSizeFrame) {
  ImageDescriptor descriptor(PixelType::Short, {64, 2000, 10});
  TypedImage<short> source(descriptor);
  for (std::size_t i = 0; i < source.size(); ++i) source.pointer()[i] = static_cast<short>(i % 30011);
  auto permuted = permuteChannelData(source, L(), L(L::SlowTime, L::Channels, L::FastTime));
  EXPECT_EQ(permuted->descriptor().dimensions(), Eigen::Vector3i(10, 64, 2000));
  auto const& result = dynamic_cast<TypedImage<short> const&>(*permuted);
  EXPECT_EQ(result.value(3, 17, 1234), source.value(17, 1234, 3));
  EXPECT_EQ(result.value(9, 63, 1999), source.value(63, 1999, 9));
}

// A layout that names channels twice is no permutation, and it is refused with invalid_argument on
// either the source or the target side.
TEST(ChannelDataHelpers, PermutationRefusesLayoutsThatAreNoPermutation) {
  TypedImage<float> source(ImageDescriptor(PixelType::Float, {2, 3, 4}));
  L const repeated(L::Channels, L::Channels, L::SlowTime);
  EXPECT_THROW(permuteChannelData(source, repeated, L()), std::invalid_argument);
  EXPECT_THROW(permuteChannelData(source, L(), repeated), std::invalid_argument);
}

}  // namespace
}  // namespace Valdoran::US
