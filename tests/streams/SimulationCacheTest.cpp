/*
 * Tests the on-disk cache of simulation results. The key is the hash of the serialised
 * parametrization. Each result is kept as a pair of files, the result and its parametrization,
 * under TMPDIR. The tests cover when a lookup misses, keeps or deletes that pair, how stores prune
 * other versions and aged files, and that links, foreign owners and swapped folders on the path
 * lead nothing outside the cache. The SimulationCache fixture gives every case its own TMPDIR, and
 * its path helpers rebuild the names the cache is expected to use. store() and lookup() call
 * cacheSimusResult and loadSimusResult with the fixture's four inputs, and PreparedCachePath adds
 * a victim folder shaped like the cache.
 */
#include "streams/SimulationCache.h"

#include "SimusTestScene.h"

#include "acquisition/ChannelDataLayout.h"
#include "plugin/ValdoranSonbrelPlugin.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/TestPaths.h"

#include "host/core/File.h"
#include "host/core/Log.h"
#include "host/image/SharedImageSet.h"
#include "host/plugin/PluginManager.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace Valdoran::US {
namespace {

namespace fs = std::filesystem;
using Valdoran::Test::restingOffsets;
using Valdoran::Test::tinyAcquisition;
using Valdoran::Test::tinyScatterers;

// Category of the cache's log messages; the tests filter captured entries by it to tell the
// cache's messages from those of other code.
constexpr char const* kCacheLogCategory = "SimulatedChannelDataStream";

/// A temporary directory of its own (TMPDIR) for every case.
class SimulationCache : public ::testing::Test {
 protected:
  // The folder is made before TMPDIR points at it, so the cache's first path check finds a real
  // directory.
  void SetUp() override {
    fs::create_directory(m_tmp);
    m_environment.emplace("TMPDIR", m_tmp);
  }
  // Ends the environment guard before the scratch folder member is destroyed.
  void TearDown() override { m_environment.reset(); }

  // The versioned level is "0.0.0", the version thisVersion() gives when no loaded plugin names
  // one (see FollowsTheVersionOfTheLoadedPlugin).
  std::string root() const { return m_tmp + "/Valdoran/Sonbrel/SimulatedChannnelDataStream_cache"; }
  std::string versioned() const { return root() + "/0.0.0"; }
  // Dereferences the optional key, so it assumes the fixture's inputs serialise; the data and XML
  // names are the key plus a fixed suffix.
  std::string key() const { return *cacheFilenameBase(m_fa, m_layout, m_scatterers, m_offsets); }
  std::string dataFile() const { return versioned() + "/" + key() + "_simus.vdn"; }
  std::string xmlFile() const { return versioned() + "/" + key() + "_parametrization.xml"; }

  /// A result image set of 8 channels, 5 samples and 2 events.
  static std::unique_ptr<SharedImageSet> result(float value = 1.5f) {
    // Each pixel holds value plus its index, so pixels differ and a byte compare catches any
    // reordering: with 1.5 the first three are 1.5, 2.5, 3.5, and store(7.0f) makes pixel (0,0,0)
    // read 7.0.
    TypedImage<float> image(ImageDescriptor(PixelType::Float, {8, 5, 2}));
    for (std::size_t i = 0; i < image.size(); ++i) image.pointer()[i] = value + static_cast<float>(i);
    auto set = std::make_unique<SharedImageSet>();
    set->add(std::make_shared<SharedImage>(std::move(image)));
    return set;
  }
  void store(float value = 1.5f) {
    // EXPECT rather than ASSERT, so a refused store is reported and the case still goes on to its
    // lookups.
    EXPECT_TRUE(cacheSimusResult(m_fa, m_layout, m_scatterers, m_offsets, *result(value)));
  }
  std::unique_ptr<SharedImageSet> lookup() { return loadSimusResult(m_fa, m_layout, m_scatterers, m_offsets); }
  /// The parametrization file as stored, the result's checksum taken out.
  std::unique_ptr<Properties> storedParametrization(std::optional<std::string>* checksum = nullptr) const {
    // Returns null when the XML cannot be loaded. The checksum is taken out because a fresh
    // parametrization() carries none, so the two compare equal only without it.
    auto stored = Properties::load(xmlFile());
    if (!stored) return nullptr;
    if (checksum) *checksum = stored->paramText("simusChecksum");
    stored->removeParam("simusChecksum");
    return stored;
  }

  static void setModified(std::string const& path, std::int64_t secondsSinceEpoch) {
    // Sets access and modification time alike. AT_SYMLINK_NOFOLLOW changes a link's own times, and
    // a failing ASSERT here only returns from this helper.
    struct timespec times[2] = {{secondsSinceEpoch, 0}, {secondsSinceEpoch, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  static std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // lstat reports a link's own mode. The mask keeps only the permission bits, so results compare
  // directly with 0700 and 0600.
  static unsigned modeOf(std::string const& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }

  // Members are initialised in declaration order, so m_base must follow m_scratch and m_tmp must
  // follow m_base.
  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-cache"};
  std::string const m_base = m_scratch.path();
  std::string m_tmp = m_base + "/tmp";
  std::optional<Valdoran::Test::EnvironmentGuard> m_environment;
  FrameAcquisition m_fa = tinyAcquisition();
  ChannelDataLayout m_layout;
  PointList m_scatterers = tinyScatterers();
  PointList m_offsets = restingOffsets();
};

// The first loop checks murmurHash64A against fixed reference vectors with the seed the cache
// uses. The rest shows the key is exactly the decimal text of that hash over the serialised
// parametrization. A 64-bit value has at most 20 decimal digits, and std::to_string never writes a
// leading zero.
TEST(SimulationCacheKey, IsMurmurHash64AOfTheParametrizationText) {
  struct Vector {
    char const* text;
    std::uint64_t hash;
  } const vectors[] = {{"", 6142509188972423790ULL},
                       {"a", 4993892634952068459ULL},
                       {"hello", 2762169579135187400ULL},
                       {"The quick brown fox jumps over the lazy dog", 15910076551593770101ULL}};
  for (auto const& v : vectors) EXPECT_EQ(murmurHash64A(v.text, 0xc70f6907), v.hash) << v.text;

  auto fa = tinyAcquisition();
  ChannelDataLayout layout;
  auto text = serializeParametrization(fa, layout, tinyScatterers(), restingOffsets());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, parametrization(fa, layout, tinyScatterers(), restingOffsets()).toXml());
  auto key = cacheFilenameBase(fa, layout, tinyScatterers(), restingOffsets());
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, std::to_string(murmurHash64A(*text, 0xc70f6907)));
  EXPECT_GE(key->size(), 1u);
  EXPECT_LE(key->size(), 20u);
  EXPECT_NE(key->front(), '0');
}

// Two calls with fresh but equal inputs give the same key, so nothing outside the four inputs
// enters it. A change of any one input changes it, even a 1e-9 shift of one scatterer, which the
// serialised text must therefore keep.
TEST(SimulationCacheKey, EveryInputTakesPartAndNothingElse) {
  auto const fa = tinyAcquisition();
  ChannelDataLayout const layout;
  auto const base = *cacheFilenameBase(fa, layout, tinyScatterers(), restingOffsets());
  EXPECT_EQ(*cacheFilenameBase(tinyAcquisition(), ChannelDataLayout(), tinyScatterers(), restingOffsets()), base);

  auto otherFa = tinyAcquisition();
  otherFa.events()[1].transmit.pulseFrequency = 2.5e6;
  ChannelDataLayout const otherLayout(ChannelDataLayout::FastTime, ChannelDataLayout::Channels,
                                      ChannelDataLayout::SlowTime);
  auto movedScatterers = tinyScatterers();
  movedScatterers[1].x() += 1e-9;
  PointList const movingOffsets = {Eigen::Vector3d::Zero(), {0.0, 0.01, 0.0}};
  EXPECT_NE(*cacheFilenameBase(otherFa, layout, tinyScatterers(), restingOffsets()), base);
  EXPECT_NE(*cacheFilenameBase(fa, otherLayout, tinyScatterers(), restingOffsets()), base);
  EXPECT_NE(*cacheFilenameBase(fa, layout, movedScatterers, restingOffsets()), base);
  EXPECT_NE(*cacheFilenameBase(fa, layout, tinyScatterers(), movingOffsets), base);

  // The parametrization holds exactly two groups, sequence and layout, and exactly two parameters,
  // in this order.
  auto p = parametrization(fa, layout, tinyScatterers(), restingOffsets());
  ASSERT_NE(p.subProperties("sequence"), nullptr);
  ASSERT_NE(p.subProperties("layout"), nullptr);
  EXPECT_EQ(p.subPropertiesList().size(), 2u);
  EXPECT_EQ(p.paramNames(), (std::vector<std::string>{"scattererPositions", "scattererOffsets"}));
  EXPECT_EQ(p.paramOr("scattererPositions", PointList{}), tinyScatterers());
}

// The reference text is made in the current locale and must show points as decimal separators.
// Under a decimal-comma locale, the text and the key must come out unchanged.
TEST(SimulationCacheKey, IsTheSameInADecimalCommaLocale) {
  auto const fa = tinyAcquisition();
  PointList const scatterers = {{0.25, 6.5, -0.125}};
  auto const text = *serializeParametrization(fa, ChannelDataLayout(), scatterers, restingOffsets());
  auto const key = *cacheFilenameBase(fa, ChannelDataLayout(), scatterers, restingOffsets());
  ASSERT_NE(text.find("0.25 6.5 -0.125"), std::string::npos);
  std::string const previous = std::setlocale(LC_ALL, nullptr);
  // A failed setlocale leaves the locale as it was, so skipping here needs no restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  auto const localText = serializeParametrization(fa, ChannelDataLayout(), scatterers, restingOffsets());
  auto const localKey = cacheFilenameBase(fa, ChannelDataLayout(), scatterers, restingOffsets());
  // Restored before the EXPECTs, so a failing comparison cannot leave later tests in the German
  // locale.
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(localText, text);
  EXPECT_EQ(localKey, key);
}

// The root does not exist before the first lookup, and the lookup creates the versioned folder
// even on a miss. A store writes exactly the pair, with owner-only modes on every level it made
// and on both files.
TEST_F(SimulationCache, StoresAPairOfFilesInAPrivateVersionedFolderAndReadsItBack) {
  EXPECT_EQ(streamCacheDirectory().name(), root());
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_EQ(lookup(), nullptr);
  EXPECT_TRUE(fs::is_directory(versioned())) << "every lookup makes the versioned folder";

  store();
  EXPECT_TRUE(fs::is_regular_file(dataFile()));
  EXPECT_TRUE(fs::is_regular_file(xmlFile()));
  // A count of exactly 2 shows that writing the pair leaves no temporary or partial files beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(versioned()), fs::directory_iterator()), 2)
      << "nothing but the pair (no temporary files)";
  for (auto const& level : {m_tmp + "/Valdoran", m_tmp + "/Valdoran/Sonbrel", root(), versioned()})
    EXPECT_EQ(modeOf(level), 0700u) << level;
  for (auto const& file : {dataFile(), xmlFile()}) EXPECT_EQ(modeOf(file), 0600u) << file;
  // Beside the parametrization, the checksum of the whole result file.
  std::optional<std::string> checksum;
  auto stored = storedParametrization(&checksum);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(*stored, parametrization(m_fa, m_layout, m_scatterers, m_offsets));
  auto const bytes = Filesystem::File(Filesystem::Path(dataFile())).readText();
  ASSERT_TRUE(bytes);
  // The checksum covers the whole data file, hashed with the same function and seed as the key.
  EXPECT_EQ(checksum, std::to_string(murmurHash64A(*bytes, 0xc70f6907)));

  auto loaded = lookup();
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->size(), 1u);
  auto expected = result();
  EXPECT_EQ(loaded->get(0)->descriptor(), expected->get(0)->descriptor());
  // Pixel bytes and descriptor must survive the round trip exactly.
  EXPECT_EQ(std::memcmp(loaded->get(0)->mem()->data(), expected->get(0)->mem()->data(),
                        expected->get(0)->mem()->byteSize()),
            0);

  // A store of the same key replaces the pair.
  store(7.0f);
  // The first pixel of result(7.0f) is 7.0, so reading it back shows the second store replaced the
  // pair rather than being skipped.
  EXPECT_EQ(lookup()->get(0)->mem()->valueAsDouble(0, 0, 0), 7.0);
}

TEST_F(SimulationCache, StoredParametrizationsOfGeneratedAcquisitionsMatchFreshOnes) {
  // A stored parametrization that read back differently would make every
  // lookup delete its pair.
  FrameParameters focused;
  focused.eventType = 0;
  focused.endDepth = 40.0;
  focused.pulseFrequency = 5e6;
  focused.pulseLength = 2.0;
  focused.speedOfSound = 1.54e6;
  focused.maxTransmitAperture = 32;
  focused.maxReceiveAperture = 64;
  focused.receiveSamplingFrequency = 2e7;
  focused.focused.focalDepth = 20.0;
  focused.focused.steeringAngle = 0.1;
  focused.focused.numberFocusedBeamsTotal = 16;
  FrameParameters diverging = focused;
  diverging.eventType = 2;
  diverging.divergingWave.numberApertures = 1;
  diverging.divergingWave.numberEventsPerAperture = 3;
  diverging.divergingWave.steeringAngleRange = 0.5;
  diverging.divergingWave.virtualSourceDistance = 30.0;
  FrameAcquisition const acquisitions[] = {
      FrameAcquisition(Transducer::createLinear(128, 0.3), focused),
      FrameAcquisition(Transducer::createConvex(96, 0.41, 60.0), diverging),
  };
  for (auto const& fa : acquisitions) {
    m_fa = fa;
    // One offset per event. A third of one has no exact decimal form, and 1e-300 needs a large
    // negative exponent, so both test that the stored XML reads back bit for bit.
    m_offsets = PointList(fa.events().size(), Eigen::Vector3d(0.1, -1.0 / 3.0, 1e-300));
    store();
    auto stored = storedParametrization();
    ASSERT_NE(stored, nullptr);
    // Comparing with a fresh parametrization is the check a lookup makes, so a mismatch here would
    // turn every later lookup into a deletion.
    EXPECT_EQ(*stored, parametrization(m_fa, m_layout, m_scatterers, m_offsets));
    EXPECT_NE(lookup(), nullptr);
    EXPECT_TRUE(fs::exists(dataFile()));
  }
}

TEST_F(SimulationCache, MissesSilentlyWhenEitherFileOfThePairIsMissing) {
  // First the data file goes, then the XML file. Either way the lookup misses, keeps the survivor
  // and logs nothing in the cache's category.
  for (bool keepData : {false, true}) {
    store();
    fs::remove(keepData ? xmlFile() : dataFile());
    Log::Capture log(Log::Debug);
    EXPECT_EQ(lookup(), nullptr);
    EXPECT_TRUE(fs::exists(keepData ? dataFile() : xmlFile())) << "nothing is removed";
    for (auto const& entry : log.entries()) EXPECT_NE(entry.category, kCacheLogCategory) << entry.message;
    // Clears the whole cache between the two rounds, so the second starts from an empty root.
    fs::remove_all(root());
  }
}

TEST_F(SimulationCache, MismatchingPairIsDeletedAndTheFreshResultTakesItsKey) {
  store();
  // Another parametrization stored under this key (a collision, or another
  // host's serialisation).
  auto other = parametrization(m_fa, m_layout, {{1.0, 2.0, 3.0}}, m_offsets);
  // Overwrites only the XML file; the data file and its checksum stay from store().
  ASSERT_TRUE(other.save(xmlFile()));
  Log::Capture log(Log::Debug);
  EXPECT_EQ(lookup(), nullptr);
  // A parametrization that differs from the current inputs is a logged miss that deletes both
  // files. The next store under the same key then succeeds.
  EXPECT_TRUE(log.contains(Log::Debug, "The cached simulation result does not match the current parameters", kCacheLogCategory));
  EXPECT_FALSE(fs::exists(dataFile()));
  EXPECT_FALSE(fs::exists(xmlFile()));
  store(3.0f);
  ASSERT_NE(lookup(), nullptr);
}

TEST_F(SimulationCache, ChangedResultBytesAreAMissThatRemovesThePair) {
  // Reads the whole file, applies the change, then truncates and writes it back in binary mode so
  // no byte is translated.
  auto rewrite = [](std::string const& file, std::function<void(std::string&)> const& change) {
    std::string bytes = *Filesystem::File(Filesystem::Path(file)).readText();
    change(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  struct Case {
    char const* what;
    std::function<void(std::string const& data, std::string const& xml)> spoil;
  } const cases[] = {
      {"every echo zeroed",
       [&](auto const& data, auto const&) {
         // Zeroes the last 8·5·2·4 = 320 bytes, the size of result()'s float pixels, so only the
         // tail holding pixel values changes.
         rewrite(data, [](std::string& b) { std::fill(b.end() - 8 * 5 * 2 * 4, b.end(), '\0'); });
       }},
      {"one bit flipped", [&](auto const& data, auto const&) { rewrite(data, [](std::string& b) { b.back() ^= 1; }); }},
      {"truncated result", [](auto const& data, auto const&) { fs::resize_file(data, fs::file_size(data) - 1); }},
      {"empty result", [](auto const& data, auto const&) { fs::resize_file(data, 0); }},
      {"result claiming 2 GiB",
       [&](auto const& data, auto const&) {
         rewrite(data, [](std::string& b) {
           std::int32_t const extents[2] = {16384, 16384};
           // Writes two 32-bit extents of 16384 at byte offset 36. The checksum no longer matches,
           // and the case name says they claim 2 GiB.
           std::memcpy(b.data() + 36, extents, sizeof extents);
         });
       }},
      {"parametrization without a checksum",
       [&](auto const&, auto const& xml) {
         auto stored = Properties::load(xml);
         // A parametrization without a checksum counts as a checksum mismatch too.
         stored->removeParam("simusChecksum");
         ASSERT_TRUE(stored->save(xml));
       }},
  };
  // Every spoilt pair must miss, log the checksum message and lose both files. symlink_status is
  // used so that even a dangling link left behind would count as existing.
  for (auto const& c : cases) {
    store();
    c.spoil(dataFile(), xmlFile());
    Log::Capture log(Log::Debug);
    EXPECT_EQ(lookup(), nullptr) << c.what;
    EXPECT_TRUE(log.contains(Log::Debug, "The cached simulation result does not match its checksum", kCacheLogCategory))
        << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dataFile()))) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(xmlFile()))) << c.what;
    fs::remove_all(root());
  }
}

// These cases must miss while the spoilt file stays. A folder or a link in place of the result,
// XML that does not parse, one past MaxParametrizationFileSize, and a FIFO, which a plain blocking
// open for reading would wait on until a writer appears. Only the XML cases have a message to
// check.
TEST_F(SimulationCache, UnreadableFilesAreMissesThatKeepTheFiles) {
  struct Case {
    char const* what;
    bool xml;  // which file is spoilt
    std::function<void(std::string const&)> spoil;
    char const* message;  // the debug message, or "" for none
  } const cases[] = {
      {"result that is a folder", false, [](auto const& f) { fs::remove(f), fs::create_directory(f); }, ""},
      {"result that is a link", false,
       [this](auto const& f) { fs::rename(f, m_base + "/elsewhere.vdn"), fs::create_symlink(m_base + "/elsewhere.vdn", f); },
       ""},
      {"garbage parametrization", true, [](auto const& f) { std::ofstream(f) << "<properties"; },
       "Could not load the parametrization file for the simulation result"},
      {"huge parametrization", true,
       [](auto const& f) { fs::resize_file(f, MaxParametrizationFileSize + 1); },
       "Could not load the parametrization file for the simulation result"},
      {"parametrization that is a FIFO", true, [](auto const& f) { fs::remove(f), mkfifo(f.c_str(), 0600); },
       "Could not load the parametrization file for the simulation result"},
  };
  for (auto const& c : cases) {
    store();
    std::string const spoilt = c.xml ? xmlFile() : dataFile();
    c.spoil(spoilt);
    Log::Capture log(Log::Debug);
    EXPECT_EQ(lookup(), nullptr) << c.what;
    EXPECT_TRUE(fs::exists(fs::symlink_status(spoilt))) << c.what;
    // Cases without a message skip the log check; they only need the miss and the kept file.
    if (*c.message) {
      EXPECT_TRUE(log.contains(Log::Debug, c.message, kCacheLogCategory)) << c.what;
    }
    fs::remove_all(root());
  }
}

// TMPDIR's own path contains "0.0.0", so pruning must match version folders by their own names,
// not by the text of the full path. A store deletes every other version folder, including
// "0.0.0-old", but keeps loose files in the root. Inside its own version, it deletes files older
// than SimulationCacheLifetime, keeps folders however old, and keeps a file 60 s short of the
// limit.
TEST_F(SimulationCache, StoringPrunesOtherVersionsByTheirOwnNameAndFilesOlderThanFourteenDays) {
  // A temporary directory whose path holds the version text.
  m_tmp = m_base + "/build-0.0.0-tmp";
  fs::create_directory(m_tmp);
  m_environment.emplace("TMPDIR", m_tmp);
  store();
  fs::create_directories(root() + "/1.1.0/sub");
  std::ofstream(root() + "/1.1.0/sub/old.vdn") << "x";
  fs::create_directory(root() + "/0.0.0-old");
  std::ofstream(root() + "/loose-file") << "x";
  fs::create_directory(versioned() + "/folder");
  std::ofstream(versioned() + "/stale") << "x";
  std::ofstream(versioned() + "/fresh") << "x";
  setModified(versioned() + "/stale", now() - SimulationCacheLifetime - 2);
  setModified(versioned() + "/fresh", now() - SimulationCacheLifetime + 60);
  setModified(versioned() + "/folder", now() - 2 * SimulationCacheLifetime);

  store(2.0f);
  EXPECT_FALSE(fs::exists(root() + "/1.1.0"));
  EXPECT_FALSE(fs::exists(root() + "/0.0.0-old")) << "only the folder named as the version is this version's";
  EXPECT_TRUE(fs::exists(root() + "/loose-file"));
  EXPECT_TRUE(fs::exists(versioned() + "/folder"));
  EXPECT_FALSE(fs::exists(versioned() + "/stale"));
  EXPECT_TRUE(fs::exists(versioned() + "/fresh"));
  EXPECT_TRUE(fs::exists(dataFile()));

  // A pair whose result has aged out loses it at the next pruning and is a
  // miss from then on.
  setModified(dataFile(), now() - SimulationCacheLifetime - 2);
  // Pruning deletes the aged data file but keeps its fresh XML file. An incomplete pair is a miss,
  // as MissesSilentlyWhenEitherFileOfThePairIsMissing shows.
  cleanupSimulationCache(false);
  EXPECT_FALSE(fs::exists(dataFile()));
  EXPECT_TRUE(fs::exists(xmlFile()));
  EXPECT_EQ(lookup(), nullptr);
}

// The folder name holds a newline and an ESC sequence. The deletion message must escape them as
// \x0A and \x1B, and no captured entry may contain either raw byte.
TEST_F(SimulationCache, NamesOfDeletedVersionsAreLoggedOnOneLineWithTheirControlsEscaped) {
  store();
  // A folder name that would clear the terminal and start a line of its own.
  fs::create_directories(root() + "/1.1.0\n\x1b[2JThe cache is fine");
  Log::Capture log(Log::Debug);
  store(2.0f);
  EXPECT_FALSE(fs::exists(root() + "/1.1.0\n\x1b[2JThe cache is fine"));
  EXPECT_TRUE(log.contains(Log::Debug,
                           "Deleting the simulation cache of version 1.1.0\\x0A\\x1B[2JThe cache is fine",
                           kCacheLogCategory));
  for (auto const& entry : log.entries())
    EXPECT_EQ(entry.message.find_first_of("\n\x1b"), std::string::npos) << entry.message;
}

// The other version and the stale file survive both a hit and a miss. Only the following store
// removes them.
TEST_F(SimulationCache, LookupsLeaveThePruningToTheStores) {
  store();
  fs::create_directories(root() + "/1.1.0");
  std::ofstream(versioned() + "/stale") << "x";
  setModified(versioned() + "/stale", now() - SimulationCacheLifetime - 2);
  // A lookup reads its own pair, hit or miss, and looks at nothing else.
  EXPECT_NE(lookup(), nullptr);
  // Changing a scatterer changes the key, so this lookup is a miss for a pair that does not exist.
  m_scatterers[0].x() += 1.0;
  EXPECT_EQ(lookup(), nullptr);
  EXPECT_TRUE(fs::exists(root() + "/1.1.0"));
  EXPECT_TRUE(fs::exists(versioned() + "/stale"));
  store();
  EXPECT_FALSE(fs::exists(root() + "/1.1.0"));
  EXPECT_FALSE(fs::exists(versioned() + "/stale"));
}

// Cleanup with caching off removes the whole root with every version, but leaves entries beside
// the root untouched. A second call, with the root already gone, does nothing.
TEST_F(SimulationCache, CachingOffDeletesEveryVersion) {
  store();
  fs::create_directories(root() + "/9.9.9/x");
  std::ofstream(m_tmp + "/Valdoran/Sonbrel/neighbour") << "x";
  cleanupSimulationCache(true);
  EXPECT_FALSE(fs::exists(root()));
  EXPECT_TRUE(fs::exists(m_tmp + "/Valdoran/Sonbrel/neighbour"));
  cleanupSimulationCache(true);  // nothing left to delete
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(SimulationCache, FollowsTheVersionOfTheLoadedPlugin) {
  // The version comes from the process's plugin manager: a manager of an
  // earlier test (the embedded Python's lives as long as the process) would
  // be asked instead of this one.
  if (PluginManager::instance()) GTEST_SKIP() << "another plugin manager runs in this process";
  EXPECT_EQ(thisVersion(), "0.0.0");
  PluginManager manager;
  ASSERT_NE(manager.load(Valdoran::Test::pluginLibrary("libValdoranSonbrelPlugin.so")), nullptr);
  EXPECT_EQ(thisVersion(), "0.0.0") << "the plugin's descriptor names no version";
  // After the version is set, stores go to 1.2.0 and prune every other version folder, including
  // 0.0.0 and 1.2.0-old.
  manager.find<ValdoranSonbrelPlugin>()->setVersion("1.2.0");
  EXPECT_EQ(thisVersion(), "1.2.0");
  fs::create_directories(root() + "/1.1.0");
  fs::create_directories(root() + "/1.2.0-old");
  store();
  EXPECT_TRUE(fs::exists(root() + "/1.2.0/" + key() + "_simus.vdn"));
  EXPECT_FALSE(fs::exists(root() + "/1.1.0"));
  EXPECT_FALSE(fs::exists(root() + "/0.0.0"));
  EXPECT_FALSE(fs::exists(root() + "/1.2.0-old"));
}

/// Every entry below `folder` with its kind, or its content (the size of a
/// long one).
std::map<std::string, std::string> snapshot(std::string const& folder) {
  // Maps every path below folder to "link", "folder", the content of a file under 40 characters,
  // or its size. A file that cannot be read counts as "?", so any added, removed or changed entry
  // changes the map.
  std::map<std::string, std::string> entries;
  for (auto const& e : fs::recursive_directory_iterator(folder)) {
    auto const path = e.path().string();
    std::string const content = Filesystem::File(Filesystem::Path(path)).readText().value_or("?");
    entries[path] = e.is_symlink()     ? "link"
                    : e.is_directory() ? "folder"
                    : content.size() < 40 ? content
                                          : std::to_string(content.size()) + " bytes";
  }
  return entries;
}

// A log sink swaps a folder for a directory link to the victim at the moment a given message is
// logged, that is, after the cache has checked that folder. The victim is built like a cache root,
// so any pruning, deletion or write that followed the link would change its snapshot. In both
// cases the cache's work must land in the moved folder instead.
TEST_F(SimulationCache, FolderSwappedForALinkAfterItsCheckLeadsNothingElsewhere) {
  // The victim looks like the cache: what a cache that followed the link
  // would have pruned, deleted or written there.
  std::string const victim = m_base + "/victim";
  fs::create_directories(victim + "/1.1.0");
  std::ofstream(victim + "/1.1.0/precious") << "precious";
  fs::create_directories(victim + "/0.0.0");
  std::ofstream(victim + "/0.0.0/stale") << "old but precious";
  setModified(victim + "/0.0.0/stale", now() - 2 * SimulationCacheLifetime);
  std::ofstream(victim + "/0.0.0/" + key() + "_simus.vdn") << "precious";
  std::ofstream(victim + "/0.0.0/" + key() + "_parametrization.xml") << "precious";
  auto const before = snapshot(victim);

  struct Case {
    char const* what;
    std::function<void()> prepare;
    char const* moment;  // the message logged at the moment of the swap
    std::string swapped;  // the folder swapped for a link
    std::string target;
    std::function<void(std::string const& moved)> act;
  } const cases[] = {
      {"storing, swapped while another version is pruned",
       [&] {
         store();
         fs::create_directories(root() + "/1.1.0");
       },
       "Deleting the simulation cache of version 1.1.0", root(), victim,
       [&](std::string const& moved) {
         // The old version folder is pruned and the new pair written in the moved folder, the one
         // the cache had checked, not behind the link.
         store(2.0f);
         EXPECT_FALSE(fs::exists(moved + "/1.1.0"));
         EXPECT_TRUE(fs::is_regular_file(moved + "/0.0.0/" + key() + "_simus.vdn"));
         EXPECT_TRUE(fs::is_regular_file(moved + "/0.0.0/" + key() + "_parametrization.xml"));
       }},
      {"looking up, swapped before a mismatching pair is deleted",
       [&] {
         store();
         ASSERT_TRUE(parametrization(m_fa, m_layout, {{1.0, 2.0, 3.0}}, m_offsets).save(xmlFile()));
       },
       "The cached simulation result does not match the current parameters", versioned(), victim + "/0.0.0",
       [&](std::string const& moved) {
         EXPECT_EQ(lookup(), nullptr);
         // The mismatching pair is deleted from the moved folder; the victim's files under the
         // same names stay.
         EXPECT_FALSE(fs::exists(moved + "/" + key() + "_simus.vdn"));
         EXPECT_FALSE(fs::exists(moved + "/" + key() + "_parametrization.xml"));
       }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    std::string const moved = m_base + "/moved";
    bool swapped = false;
    Log::Capture log(Log::Debug);
    // The sink runs inside the logging call, so the swap falls between the cache's message and its
    // next file operation. The flag makes it fire only once.
    int const sink = Log::addSink([&](Log::Entry const& entry) {
      if (swapped || entry.message != c.moment) return;
      swapped = true;
      fs::rename(c.swapped, moved);
      fs::create_directory_symlink(c.target, c.swapped);
    });
    c.act(moved);
    // Removed before the checks, so messages logged by later steps cannot trigger a swap.
    Log::removeSink(sink);
    EXPECT_TRUE(swapped) << "the moment never came";
    EXPECT_EQ(snapshot(victim), before) << "the link's target was changed";
    // fs::remove deletes the link itself, not its target; the moved folder and root are then
    // cleared for the next case.
    fs::remove(c.swapped);
    fs::remove_all(moved);
    fs::remove_all(root());
  }
}

// A TMPDIR that is a file or is missing makes the cache root fall back to /tmp. Two calls in a row
// log exactly one warning, and the second case, with a new value, logs its own.
TEST(SimulationCacheBase, TemporaryDirectoryThatIsNoFolderIsReplacedByTmpWithAWarning) {
  Valdoran::Test::TemporaryFolder const scratch("valdoran-tmpdir");
  std::string const folder = scratch.path();
  std::ofstream(folder + "/a-file") << "x";
  struct Case {
    std::string tmpdir;
    char const* why;
  } const cases[] = {{folder + "/a-file", "is not a directory"}, {folder + "/missing", "does not exist"}};
  for (auto const& c : cases) {
    Valdoran::Test::EnvironmentGuard environment("TMPDIR", c.tmpdir);
    Log::Capture log(Log::Warning);
    EXPECT_EQ(streamCacheDirectory().name(), "/tmp/Valdoran/Sonbrel/SimulatedChannnelDataStream_cache");
    EXPECT_EQ(streamCacheDirectory().name(), "/tmp/Valdoran/Sonbrel/SimulatedChannnelDataStream_cache");
    auto const entries = log.entries();
    ASSERT_EQ(entries.size(), 1u) << "said once";
    EXPECT_EQ(entries[0].message,
              "TMPDIR is \"" + c.tmpdir + "\", which " + c.why + "; temporary files go to /tmp instead");
  }
}

/// Somebody else prepared a level of the cache path in the shared
/// temporary directory.
class PreparedCachePath : public SimulationCache {
 protected:
  // The victim holds the cache's inner levels, Sonbrel down to 0.0.0, so a followed link at
  // Valdoran or Valdoran/Sonbrel would reach a complete cache path.
  void SetUp() override {
    SimulationCache::SetUp();
    m_victim = m_base + "/victim";
    fs::create_directories(m_victim + "/Sonbrel/SimulatedChannnelDataStream_cache/0.0.0");
    std::ofstream(m_victim + "/precious") << "precious";
  }
  /// Nothing in the victim's folder was added, changed or deleted.
  void expectVictimIntact() const {
    // Sorted so the comparison does not depend on directory iteration order; the list must be
    // exactly these four entries.
    std::vector<std::string> entries;
    for (auto const& e : fs::recursive_directory_iterator(m_victim)) entries.push_back(e.path().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{m_victim + "/Sonbrel", m_victim + "/Sonbrel/SimulatedChannnelDataStream_cache",
                                                  m_victim + "/Sonbrel/SimulatedChannnelDataStream_cache/0.0.0",
                                                  m_victim + "/precious"}));
    EXPECT_EQ(Filesystem::File(Filesystem::Path(m_victim + "/precious")).readText(), "precious");
  }
  /// Every operation of the cache runs without it and says why.
  void expectCacheUnused() {
    // Every entry point must run without the cache. There is no versioned folder, the store fails
    // and the lookup misses, and both cleanups run. At least one warning must carry the stated
    // prefix.
    Log::Capture log(Log::Debug);
    EXPECT_FALSE(streamCacheDirectoryThisVersion().has_value());
    EXPECT_FALSE(cacheSimusResult(m_fa, m_layout, m_scatterers, m_offsets, *result()));
    EXPECT_EQ(lookup(), nullptr);
    cleanupSimulationCache(false);
    cleanupSimulationCache(true);
    EXPECT_TRUE(log.contains(Log::Warning, "The simulation cache is not used: ", kCacheLogCategory));
  }
  std::string m_victim;
};

// Each round rebuilds TMPDIR/Valdoran with one level replaced by a link. The cache must not use
// it, the victim must stay intact, and the link itself must not be removed.
TEST_F(PreparedCachePath, LinkAtAnyLevelIsNeverFollowed) {
  // Followed, either link would lead to a complete cache path in the
  // victim's folder.
  struct Case {
    std::string level;
    std::string target;
  } const cases[] = {{"/Valdoran", m_victim}, {"/Valdoran/Sonbrel", m_victim + "/Sonbrel"}};
  for (auto const& c : cases) {
    fs::remove_all(m_tmp + "/Valdoran");
    fs::create_directories(fs::path(m_tmp + c.level).parent_path());
    fs::create_directory_symlink(c.target, m_tmp + c.level);
    expectCacheUnused();
    expectVictimIntact();
    EXPECT_TRUE(fs::is_symlink(m_tmp + c.level)) << "the link itself stays too";
  }
}

TEST_F(PreparedCachePath, AnotherUsersFolderIsNotUsed) {
  // Changing a folder's owner needs root, so the case is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  fs::create_directories(m_tmp + "/Valdoran");
  // With all permission bits set, access alone would not stop the cache. The refusal must come
  // from the folder belonging to another uid, and the folder must stay empty.
  fs::permissions(m_tmp + "/Valdoran", fs::perms::all);
  ASSERT_EQ(chown((m_tmp + "/Valdoran").c_str(), 65534, 65534), 0);
  expectCacheUnused();
  EXPECT_TRUE(fs::is_empty(m_tmp + "/Valdoran"));
}

// A file where the versioned folder should be makes the cache unused. Cleanup with caching off
// still removes the root, which this process owns.
TEST_F(PreparedCachePath, FileInPlaceOfTheVersionedFolderIsAMissNotAnError) {
  fs::create_directories(root());
  std::ofstream(versioned()) << "not a folder";
  expectCacheUnused();
  EXPECT_FALSE(fs::exists(root())) << "caching off still deletes the cache root, which is this user's";
}

}  // namespace
}  // namespace Valdoran::US
