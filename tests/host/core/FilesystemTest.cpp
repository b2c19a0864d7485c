/*
 * Checks the filesystem helpers: Path string handling, random names built from a pattern,
 * directory listing, exclusive file creation and size-bounded reading. The Folder fixture gives
 * each test a fresh scratch folder through TemporaryFolder, with m_root as its path string.
 * Exclusive creation must give permissions 0600, refuse to overwrite an existing file and refuse
 * to follow a planted symlink. readText must refuse anything but a regular file within its size
 * limit, and explain the refusal through an optional error string.
 */
#include "host/core/Directory.h"
#include "host/core/File.h"
#include "host/core/Filesystem.h"
#include "host/core/Path.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace Valdoran::Filesystem {
namespace {

class Folder : public ::testing::Test {
 protected:
  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-fs"};
  // m_root is built from m_scratch, which works only because m_scratch is declared first; fields
  // initialise in declaration order.
  std::string const m_root = m_scratch.path();
};

TEST(Path, ExtensionsAndParents) {
  struct Case {
    char const* path;
    char const* extension;
  } cases[] = {{"/usr/lib/libpython3.11.so", "so"}, {"/usr/lib/libpython3.11.so.1", "1"},
               {"/usr/bin/python3", ""},            {"/opt/env.d/python", ""},
               {"C:/Python/python.exe", "exe"},     {"", ""}};
  // The extension is what follows the last dot of the final name only: "libpython3.11.so.1" gives
  // "1", while "/opt/env.d/python" gives "" because its dot lies in a parent directory.
  for (auto const& c : cases) EXPECT_EQ(Path(c.path).extension(), c.extension) << c.path;
  EXPECT_EQ(Path("/env/bin/python3").parentPath().string(), "/env/bin");
  // The test expects name() of the twice-taken parent to be "/env", leading slash included.
  EXPECT_EQ(Path("/env/bin/python3").parentDirectory().parentDirectory().name(), "/env");
  EXPECT_EQ((Path("/env") / "conda-meta").string(), "/env/conda-meta");
  EXPECT_FALSE(Path("").exists());
}

TEST(Filesystem, RandomPathFillsThePattern) {
  // Each % becomes one character, so six of them plus ".py" make 9 characters, and no % may
  // remain.
  auto a = randomPath(Path("%%%%%%.py")).string();
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a.substr(6), ".py");
  EXPECT_EQ(a.find('%'), std::string::npos);
  EXPECT_FALSE(tempDirectory().empty());
}

TEST_F(Folder, DirectoryListsAbsoluteEntriesSortedAndFiltered) {
  // Each std::ofstream temporary closes at the end of its statement, so all three files exist
  // before the Directory is built.
  for (auto name : {"b.so", "a.so", "c.txt"}) std::ofstream(m_root + "/" + name) << "x";
  Directory dir{Path(m_root)};
  EXPECT_TRUE(dir.exists());
  EXPECT_TRUE(dir.contains("a.so"));
  EXPECT_FALSE(dir.contains("pyvenv.cfg"));
  // An empty pattern matches every entry, and ByName sorts them; entries come back as absolute
  // paths.
  EXPECT_EQ(dir.scan("", Directory::ByName),
            (std::vector<std::string>{m_root + "/a.so", m_root + "/b.so", m_root + "/c.txt"}));
  EXPECT_EQ(dir.scan("*.so"), (std::vector<std::string>{m_root + "/a.so", m_root + "/b.so"}));
  // A directory that does not exist scans as empty rather than failing.
  EXPECT_TRUE(Directory(Path(m_root + "/missing")).scan().empty());
}

TEST_F(Folder, ExclusiveFilesArePrivateAndNeverReplaceAnything) {
  File file(Path(m_root + "/script.py"));
  ASSERT_TRUE(file.createExclusive("print(1)\n"));
  struct stat info {};
  ASSERT_EQ(stat(file.path().string().c_str(), &info), 0);
  // Only the permission bits are compared: 0600 is owner read and write, with nothing for group or
  // others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(file.readText(), "print(1)\n");
  // A second exclusive create on an existing file fails and leaves the first content in place.
  EXPECT_FALSE(file.createExclusive("other"));
  EXPECT_EQ(file.readText(), "print(1)\n");

  // A link prepared by somebody else is not followed.
  std::string target = m_root + "/target";
  // The link points at a target that does not exist yet, so following it would create the target;
  // the check below requires that it was not created.
  std::filesystem::create_symlink(target, m_root + "/link.py");
  EXPECT_FALSE(File(Path(m_root + "/link.py")).createExclusive("evil"));
  EXPECT_FALSE(std::filesystem::exists(target));

  EXPECT_TRUE(file.remove());
  EXPECT_FALSE(file.exists());
  // A missing file reads as an empty optional, not as an empty string.
  EXPECT_FALSE(file.readText().has_value());
}

TEST_F(Folder, ReadsOnlyRegularFilesOfBoundedSize) {
  std::ofstream(m_root + "/small.txt") << "twelve bytes";
  std::filesystem::create_symlink(m_root + "/small.txt", m_root + "/link.txt");
  std::filesystem::create_directory(m_root + "/folder");
  ASSERT_EQ(mkfifo((m_root + "/fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", m_root + "/zero");
  // Sparse: a large size without the disk space.
  std::filesystem::resize_file((std::ofstream(m_root + "/large") << "x", m_root + "/large"), File::MaxReadSize + 1);

  // Each case gives a name, the limit passed, the expected text or nullopt, and a fragment the
  // error must contain; an empty fragment is found in any string, so successful reads need no
  // message.
  struct Case {
    char const* name;
    std::size_t limit;
    std::optional<std::string> text;
    char const* reason;
  } const cases[] = {
      {"small.txt", File::MaxReadSize, "twelve bytes", ""},
      {"link.txt", File::MaxReadSize, "twelve bytes", ""},  // a link to a regular file is read
      {"small.txt", 12, "twelve bytes", ""},
      {"small.txt", 11, std::nullopt, "larger than 11 bytes"},
      {"large", File::MaxReadSize, std::nullopt, "larger than"},
      {"folder", File::MaxReadSize, std::nullopt, "a directory, not a regular file"},
      {"fifo", File::MaxReadSize, std::nullopt, "a FIFO, not a regular file"},  // opening it would wait for a writer
      {"zero", File::MaxReadSize, std::nullopt, "a device, not a regular file"},  // reading it would never end
      {"missing", File::MaxReadSize, std::nullopt, "No such file"},
  };
  for (auto const& c : cases) {
    std::string error;
    // With limit 12 the 12-byte file is read, and with 11 it is refused, so the limit is
    // inclusive.
    EXPECT_EQ(File(Path(m_root + "/" + c.name)).readText(c.limit, &error), c.text) << c.name;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace Valdoran::Filesystem
