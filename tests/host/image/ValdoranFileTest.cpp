/*
 * Checks the .vdn reader and writer of ValdoranFile. A SharedImageSet that is saved and loaded
 * must come back byte for byte, with descriptor, modality, matrix, timestamps and kind intact.
 * load takes an item index, returns an optional OwningDataList and leaves the failure text in
 * error(). The validation test starts from one good file and changes single header or descriptor
 * fields, expecting each change to be refused with a message that starts with the path. decode
 * must refuse the same bytes in memory alike. Further tests cover file permissions, paths that are
 * not regular files, and OwningDataList::extractFirstImage.
 */
#include "host/image/ValdoranFile.h"

#include "host/image/SharedImageSet.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace Valdoran {
namespace {

namespace fs = std::filesystem;

// Byte size of the file header. The first image descriptor starts right after it, and the cases
// below edit header fields at offsets 8, 12, 16 and 24.
constexpr std::size_t kHeader = 32;
// Byte size of one image descriptor. Its last 8 bytes hold the payload size, which is edited at
// payloadSizeAt below.
constexpr std::size_t kDescriptor = 212;

class ValdoranFileTest : public ::testing::Test {
 protected:
  std::string path(std::string const& name) const { return m_root + "/" + name; }

  // Reads the whole file in binary mode through rdbuf, so no byte is translated.
  static std::string readBytes(std::string const& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void writeBytes(std::string const& file, std::string const& bytes) {
    // trunc makes sure a shorter edited copy does not keep the tail of an earlier, longer bad.vdn.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  /// A set of one 3 x 2 x 2 double image with two channels.
  static std::unique_ptr<SharedImageSet> doubleSet() {
    // 3 x 2 x 2 pixels of 2 channels are 24 doubles, filled with 0.5 * i - 3 from -3 to 8.5, so
    // the payload is 192 bytes.
    TypedImage<double> image(ImageDescriptor(PixelType::Double, {3, 2, 2}, 2));
    for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = 0.5 * static_cast<double>(i) - 3.0;
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(image)));
    return set;
  }

  // Declared before m_root, so the folder exists when m_root is initialised from its path; the
  // member order matters.
  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-vdn"};
  std::string const m_root = m_scratch.path();
};

template <typename T>
std::shared_ptr<SharedImage> filledImage(PixelType type, Eigen::Vector3i size, int channels) {
  TypedImage<T> image(ImageDescriptor(type, size, channels));
  // i % 200 - 100 stays within -100 to 99, which fits char. Unsigned types receive the wrapped
  // values, and only bytes are compared.
  for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = static_cast<T>(static_cast<int>(i % 200) - 100);
  return std::make_shared<SharedImage>(std::move(image));
}

TEST_F(ValdoranFileTest, KeepsEveryPixelTypeDescriptorAndPlacement) {
  SharedImageSet set;
  set.setModality(4);
  set.add(filledImage<char>(PixelType::Char, {5, 1, 1}, 1));
  set.add(filledImage<unsigned char>(PixelType::UChar, {5, 1, 1}, 1));
  set.add(filledImage<short>(PixelType::Short, {4, 3, 2}, 1));
  set.add(filledImage<unsigned short>(PixelType::UShort, {4, 3, 1}, 3));
  set.add(filledImage<int>(PixelType::Int, {2, 7, 3}, 1));
  set.add(filledImage<unsigned>(PixelType::UInt, {2, 2, 2}, 1));
  set.add(filledImage<float>(PixelType::Float, {6, 5, 1}, 2));
  set.add(filledImage<float>(PixelType::HalfFloat, {6, 5, 1}, 1));
  set.add(filledImage<double>(PixelType::Double, {1, 1, 9}, 4));
  // Image 2 gets a non-default spacing with the metric flag, a shift, a scale, a modality and a
  // non-identity matrix, so every descriptor field and the placement are written with non-default
  // values. memcpy keeps the pixels, since only the descriptor's attributes differ.
  auto shaped = set.get(2);
  auto memory = shaped->sharedMem();
  ImageDescriptor d = memory->descriptor();
  d.setSpacing({0.1, 0.25, 3.0}, true);
  d.setShift(-2.5);
  d.setScale(0.125);
  auto reshaped = std::make_shared<TypedImage<short>>(d);
  std::memcpy(reshaped->data(), memory->data(), memory->byteSize());
  shaped->assign(std::shared_ptr<MemImage>(reshaped));
  shaped->setModality(4);
  Eigen::Matrix4d placement = Eigen::Matrix4d::Identity();
  placement(0, 3) = 12.5;
  placement(2, 1) = -0.75;
  shaped->setMatrix(placement);
  // The timestamps 1000, 1033.5, 1067 and so on are exact in double, so comparing them with
  // EXPECT_EQ is sound.
  for (std::size_t i = 0; i < set.size(); ++i) set.setTimestamp(i, 1000.0 + 33.5 * static_cast<double>(i));

  ValdoranFile file(path("all.vdn"));
  ASSERT_TRUE(file.save(set)) << file.error();
  // The whole file loads as one item, the image set. extractFirstImage(0, 0) moves that item out,
  // which leaves the list empty.
  auto loaded = ValdoranFile(path("all.vdn")).load(-1);
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  auto back = loaded->extractFirstImage(0, 0);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(loaded->empty());
  EXPECT_EQ(back->modality(), 4);
  EXPECT_EQ(back->kind(), set.kind());
  ASSERT_EQ(back->size(), set.size());
  for (std::size_t i = 0; i < set.size(); ++i) {
    auto const& a = *set.get(static_cast<int>(i));
    auto const& b = *back->get(static_cast<int>(i));
    EXPECT_EQ(b.descriptor(), a.descriptor()) << i;
    EXPECT_EQ(b.descriptor().isMetric(), a.descriptor().isMetric()) << i;
    EXPECT_EQ(b.modality(), a.modality()) << i;
    EXPECT_EQ(b.matrix(), a.matrix()) << i;
    EXPECT_EQ(back->timestamp(i), set.timestamp(i)) << i;
    ASSERT_EQ(b.mem()->byteSize(), a.mem()->byteSize()) << i;
    EXPECT_EQ(std::memcmp(b.mem()->data(), a.mem()->data(), a.mem()->byteSize()), 0) << i;
  }
  // Item 0 exists and item 1 does not, and the refusal names the item in error().
  EXPECT_EQ(ValdoranFile(path("all.vdn")).load(0)->size(), 1u);
  ValdoranFile other(path("all.vdn"));
  EXPECT_FALSE(other.load(1).has_value());
  EXPECT_NE(other.error().find("item 1"), std::string::npos) << other.error();
}

TEST_F(ValdoranFileTest, KeepsAFixedKindAndIsPrivateToItsOwner) {
  auto set = doubleSet();
  set->get(0)->assign(std::shared_ptr<MemImage>(std::make_shared<TypedImage<float>>(
      ImageDescriptor(PixelType::Float, {8, 16, 1}, 1))));
  // A single 8 x 16 image would otherwise count as kind 1, and the fixed kind must survive the
  // round trip.
  set->setKind(Data::ImageSetKind2);  // a volume of one slice
  ASSERT_TRUE(ValdoranFile(path("kind.vdn")).save(*set));
  auto loaded = ValdoranFile(path("kind.vdn")).load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->extractFirstImage()->kind(), Data::ImageSetKind2);
  struct stat info {};
  ASSERT_EQ(stat(path("kind.vdn").c_str(), &info), 0);
  // Only the owner may read or write the saved file: mode 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder must hold only kind.vdn, so no temporary file from saving is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(m_root), fs::directory_iterator()), 1) << "temporary file left";
}

TEST_F(ValdoranFileTest, RefusesTruncatedAndCraftedFilesBeforeAllocating) {
  ASSERT_TRUE(ValdoranFile(path("good.vdn")).save(*doubleSet()));
  std::string const good = readBytes(path("good.vdn"));
  // 32 header bytes, 212 descriptor bytes and 3 * 2 * 2 * 2 * 8 = 192 payload bytes give 436.
  ASSERT_EQ(good.size(), kHeader + kDescriptor + 3 * 2 * 2 * 2 * 8);
  // Each helper writes a raw host-order value at a byte offset, to edit one field of the good
  // file.
  auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
  auto put64 = [](std::string& bytes, std::size_t at, std::uint64_t v) { std::memcpy(&bytes[at], &v, 8); };
  auto putDouble = [](std::string& bytes, std::size_t at, double v) { std::memcpy(&bytes[at], &v, 8); };
  std::size_t const d = kHeader;  // the first descriptor
  // Offset of the payload size in the first descriptor: 32 + 212 - 8 = 236.
  std::size_t const payloadSizeAt = d + kDescriptor - 8;

  // Each case names an edit of the good bytes and a piece of text that the error must contain.
  struct Case {
    char const* what;
    std::function<void(std::string&)> change;
    char const* reason;
  } const cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, "too short"},
      {"cut in the header", [](auto& b) { b.resize(20); }, "too short"},
      {"cut in the descriptor", [&](auto& b) { b.resize(d + 100); }, "ends within its descriptor"},
      {"cut in the payload", [](auto& b) { b.pop_back(); }, "ends within the payload"},
      {"a byte too many", [](auto& b) { b.push_back('\0'); }, "1 bytes after the last image"},
      {"other magic", [](auto& b) { b[1] = 'X'; }, "not a Valdoran data file"},
      {"text-mode line ends", [](auto& b) { b.erase(4, 1); }, "not a Valdoran data file"},
      {"newer version", [&](auto& b) { put32(b, 8, 2); }, "version 2 is not supported"},
      {"too many images", [&](auto& b) { put32(b, 12, ValdoranFile::MaxImages + 1); }, "more than 65536 images"},
      {"more images than stored", [&](auto& b) { put32(b, 12, 2); }, "image 1: the file ends within its descriptor"},
      {"stream kind", [&](auto& b) { put32(b, 16, 5); }, "data kind 5"},
      {"reserved bytes", [&](auto& b) { b[24] = 1; }, "reserved"},
      {"unknown pixel type", [&](auto& b) { put32(b, d, 0x1407); }, "unknown pixel type 0x1407"},
      {"zero width", [&](auto& b) { put32(b, d + 4, 0); }, "is empty"},
      {"negative height", [&](auto& b) { put32(b, d + 8, static_cast<std::uint32_t>(-2)); }, "is empty"},
      {"huge extent", [&](auto& b) { put32(b, d + 12, 1u << 30); }, "exceeds 16384 pixels"},
      {"too many elements",
       [&](auto& b) {
         // Width and height are each at the 16384 limit, so only the element count fails: 16384 *
         // 16384 * 16 = 2^32 elements, which is above 268435456.
         put32(b, d + 4, 16384);
         put32(b, d + 8, 16384);
         put32(b, d + 12, 16);
       },
       "more than 268435456"},
      {"unknown flags", [&](auto& b) { put32(b, d + 44, 6); }, "unknown flags"},
      {"spacing not a number", [&](auto& b) { putDouble(b, d + 20, std::nan("")); }, "not finite"},
      {"payload size off by one", [&](auto& b) { put64(b, payloadSizeAt, 3 * 2 * 2 * 2 * 8 - 1); }, "needs 192"},
      // 2 GiB claimed, consistent with the descriptor, but not in the file.
      {"claimed payload beyond the file",
       [&](auto& b) {
         // 16384 * 16384 pixels of one channel are exactly 268435456 elements, and 8 bytes each
         // give 2 GiB, so the descriptor and the payload size agree. Only the file length shows
         // that the payload is absent, and this must be found before a buffer of that size is
         // allocated.
         put32(b, d + 4, 16384);
         put32(b, d + 8, 16384);
         put32(b, d + 12, 1);
         put32(b, d + 16, 1);
         put64(b, payloadSizeAt, std::uint64_t{16384} * 16384 * 8);
       },
       "ends within the payload"},
  };
  // Every case starts from a fresh copy of the good bytes, so the edits never combine.
  for (auto const& c : cases) {
    std::string bytes = good;
    c.change(bytes);
    writeBytes(path("bad.vdn"), bytes);
    ValdoranFile file(path("bad.vdn"));
    EXPECT_FALSE(file.load(-1).has_value()) << c.what;
    EXPECT_NE(file.error().find(c.reason), std::string::npos) << c.what << ": " << file.error();
    // rfind at position 0 checks that the error starts with the file's path.
    EXPECT_EQ(file.error().rfind(path("bad.vdn"), 0), 0u) << c.what << ": " << file.error();
    // The same bytes held in memory are refused alike.
    std::string error;
    // decode works on the same bytes without a file and must give the same reason.
    EXPECT_FALSE(ValdoranFile::decode(bytes, &error).has_value()) << c.what;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  auto decoded = ValdoranFile::decode(good);
  ASSERT_TRUE(decoded.has_value());
  auto set = decoded->extractFirstImage(0, 0);
  ASSERT_NE(set, nullptr);
  // Encoding the decoded set must reproduce the file exactly, so save and encode share one byte
  // layout.
  EXPECT_EQ(ValdoranFile::encode(*set), good) << "bytes in memory are the file's bytes";
}

TEST_F(ValdoranFileTest, RefusesWhatIsNotARegularFile) {
  fs::create_directory(path("folder.vdn"));
  // Opening a FIFO for reading waits for a writer, so loading it must be refused without blocking
  // the test.
  ASSERT_EQ(mkfifo(path("fifo.vdn").c_str(), 0600), 0);
  for (auto const* name : {"folder.vdn", "fifo.vdn", "missing.vdn"}) {
    ValdoranFile file(path(name));
    EXPECT_FALSE(file.load().has_value()) << name;
    EXPECT_FALSE(file.error().empty()) << name;
  }
  // The parent folder does not exist, so save fails and must say why in error().
  ValdoranFile unwritable(path("missing-folder/x.vdn"));
  EXPECT_FALSE(unwritable.save(*doubleSet()));
  EXPECT_FALSE(unwritable.error().empty());
}

TEST(OwningDataList, ExtractsTheFirstMatchingImageSet) {
  OwningDataList list;
  auto volume = std::make_unique<SharedImageSet>();
  volume->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 3})));
  volume->setModality(4);
  auto* volumePointer = volume.get();
  auto flat = std::make_unique<SharedImageSet>();
  flat->add(std::make_shared<SharedImage>(ImageDescriptor(PixelType::Float, {2, 2, 1})));
  auto* flatPointer = flat.get();
  list.add(std::move(flat));
  list.add(std::move(volume));
  // No set matches, and a failed search removes nothing, so the size stays 2.
  EXPECT_EQ(list.extractFirstImage(Data::ImageSet, 4), nullptr);
  EXPECT_EQ(list.size(), 2u);
  // The volume is found with modality 4 though it was added second, since kind 0 places no limit.
  // The default arguments then take the remaining flat set, and the empty list yields nullptr.
  EXPECT_EQ(list.extractFirstImage(0, 4).get(), volumePointer);
  EXPECT_EQ(list.extractFirstImage().get(), flatPointer);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.extractFirstImage(), nullptr);
}

}  // namespace
}  // namespace Valdoran
