/*
 * Exercises the filesystem helpers that must be safe to use inside a shared, writable temporary
 * directory: PrivateDirectory::open, Directory::removeRecursive, AtomicFile and Path's entry
 * tests. The SharedPlace fixture gives each test a fresh scratch folder. It holds a shared folder
 * and, beside it, a victim folder with one known file. Planted symbolic links, folders of another
 * owner and odd level names try to lead the helpers out of the shared folder. After each attempt a
 * test checks the returned status and reason, and uses victimIntact to confirm that nothing
 * outside was created, changed or removed.
 */
#include "host/core/AtomicFile.h"
#include "host/core/Directory.h"
#include "host/core/File.h"
#include "host/core/PrivateDirectory.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

/// A fresh folder standing for a shared temporary directory, and one beside
/// it standing for somebody's files that a planted link points to.
class SharedPlace : public ::testing::Test {
 protected:
  // Runs before each test. It leaves victim with exactly one entry, keep, and keep with exactly
  // one file: the counts that victimIntact checks.
  void SetUp() override {
    fs::create_directories(m_shared);
    fs::create_directories(m_victim + "/keep");
    std::ofstream(m_victim + "/keep/precious.txt") << "precious";
  }
  // lstat reports a link's own mode, not its target's. Only the permission bits are kept, so a
  // folder's 040700 becomes 0700.
  static unsigned modeOf(std::string const& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }
  static long entries(std::string const& folder) {
    // Counts entries one level deep; directory_iterator leaves out . and ..
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
  }
  /// Somebody's files as they were: nothing added, removed or changed.
  bool victimIntact() const {
    return File(Path(m_victim + "/keep/precious.txt")).readText() == "precious" && entries(m_victim) == 1 &&
           entries(m_victim + "/keep") == 1;
  }

  // Members are initialised in declaration order, and m_root, m_shared and m_victim are built from
  // m_scratch, so m_scratch must stay first.
  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-private"};
  std::string const m_root = m_scratch.path();
  std::string const m_shared = m_root + "/tmp";
  std::string const m_victim = m_root + "/victim";
};

TEST_F(SharedPlace, CreatesEveryLevelOwnerOnlyAndTightensLooseOnes) {
  fs::create_directory(m_shared + "/a");
  // perms::all makes level a 0777. open must tighten it to 0700 even though it already exists.
  fs::permissions(m_shared + "/a", fs::perms::all);
  // create is true, so open makes the missing levels b and c.
  auto result = PrivateDirectory::open(m_shared, {"a", "b", "c"}, true);
  ASSERT_EQ(result.status, PrivateDirectory::Status::Ready) << result.reason;
  EXPECT_EQ(result.path.string(), m_shared + "/a/b/c");
  for (auto const* level : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(modeOf(m_shared + level), 0700u) << level;
  // Opening again finds the same chain.
  EXPECT_EQ(PrivateDirectory::open(m_shared, {"a", "b", "c"}, true).status, PrivateDirectory::Status::Ready);
}

TEST_F(SharedPlace, WithoutCreateAMissingLevelIsMissingAndNothingIsMade) {
  fs::create_directory(m_shared + "/a");
  auto result = PrivateDirectory::open(m_shared, {"a", "b", "c"}, false);
  EXPECT_EQ(result.status, PrivateDirectory::Status::Missing);
  // The reason names a/b, the first level that is missing.
  EXPECT_NE(result.reason.find(m_shared + "/a/b"), std::string::npos) << result.reason;
  EXPECT_FALSE(fs::exists(m_shared + "/a/b"));
}

TEST_F(SharedPlace, PlantedLinksFilesAndOddNamesAreRefusedWithoutTouchingAnything) {
  struct Case {
    char const* what;
    std::function<void(std::string const&)> plant;  // prepares m_shared/x
    std::vector<std::string> levels;
  } const cases[] = {
      {"link at the first level", [&](auto const& x) { fs::create_directory_symlink(m_victim, x); }, {"x", "y"}},
      {"link at a lower level",
       [&](auto const& x) {
         fs::create_directory(x);
         fs::create_directory_symlink(m_victim, x + "/y");
       },
       {"x", "y", "z"}},
      {"dangling link", [&](auto const& x) { fs::create_symlink(m_victim + "/nothing", x); }, {"x"}},
      {"file", [](auto const& x) { std::ofstream(x) << "not a folder"; }, {"x", "y"}},
      {"parent name", [](auto const&) {}, {".."}},
      {"name with a slash", [](auto const&) {}, {"x/y"}},
      {"empty name", [](auto const&) {}, {""}},
  };
  // Each case runs against the same name x, so each case starts by clearing whatever the previous
  // one planted.
  for (auto const& c : cases) {
    std::string const x = m_shared + "/x";
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing when x is already gone.
    fs::remove_all(x, ec);
    c.plant(x);
    // The outcome must not depend on create: even without it, a planted entry or a bad name is
    // Refused, not reported as Missing.
    for (bool create : {true, false}) {
      auto result = PrivateDirectory::open(m_shared, c.levels, create);
      EXPECT_EQ(result.status, PrivateDirectory::Status::Refused) << c.what << ": " << result.reason;
      EXPECT_FALSE(result.reason.empty()) << c.what;
    }
    EXPECT_TRUE(victimIntact()) << c.what;
    // The dangling link points at victim/nothing. Following it while creating would have made that
    // entry.
    EXPECT_FALSE(fs::exists(m_victim + "/nothing")) << c.what;
  }
}

TEST_F(SharedPlace, AnotherUsersFolderIsRefusedAndKeptAsItIs) {
  if (geteuid() != 0) GTEST_SKIP() << "making a folder of another user needs root";
  fs::create_directory(m_shared + "/theirs");
  fs::permissions(m_shared + "/theirs", fs::perms::all);
  // Hands the folder to a user and group id other than root's, and root is the id this test runs
  // as.
  ASSERT_EQ(chown((m_shared + "/theirs").c_str(), 65534, 65534), 0);
  auto result = PrivateDirectory::open(m_shared, {"theirs", "mine"}, true);
  EXPECT_EQ(result.status, PrivateDirectory::Status::Refused);
  EXPECT_NE(result.reason.find("belongs to another user"), std::string::npos) << result.reason;
  // The loose 0777 mode stays as it was: another user's folder is refused, not tightened.
  EXPECT_EQ(modeOf(m_shared + "/theirs"), 0777u);
  EXPECT_FALSE(fs::exists(m_shared + "/theirs/mine"));
}

TEST_F(SharedPlace, RecursiveRemovalRemovesLinksNeverTheirTargets) {
  std::string const tree = m_shared + "/tree";
  fs::create_directories(tree + "/a/b");
  std::ofstream(tree + "/a/b/file") << "x";
  std::ofstream(tree + "/top") << "x";
  fs::create_directory_symlink(m_victim, tree + "/a/to-folder");
  fs::create_symlink(m_victim + "/keep/precious.txt", tree + "/a/b/to-file");
  fs::create_symlink(m_victim + "/missing", tree + "/dangling");
  std::string error;
  // The tree holds links to a folder, to a file and to nothing. Removal must unlink each one and
  // descend into none of them.
  EXPECT_TRUE(Directory(Path(tree)).removeRecursive(&error)) << error;
  // symlink_status does not follow links, so a leftover link at tree would still count as
  // existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(victimIntact());

  // A link in place of the folder goes itself.
  fs::create_directory_symlink(m_victim, tree);
  EXPECT_TRUE(Directory(Path(tree)).removeRecursive(&error)) << error;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_TRUE(victimIntact());

  // Nothing there is nothing to do.
  EXPECT_TRUE(Directory(Path(tree)).removeRecursive());
  // An empty path fails rather than being treated as nothing to remove.
  EXPECT_FALSE(Directory(Path("")).removeRecursive());
}

TEST_F(SharedPlace, RecursiveRemovalStopsBelowItsDepthBound) {
  std::string deepest = m_shared + "/deep";
  // i runs from 0 through MaxRemoveDepth, so MaxRemoveDepth + 1 levels are added and the deepest
  // sits one level past the bound. With a bound of 3 the path would be deep/d/d/d/d.
  for (int i = 0; i <= Directory::MaxRemoveDepth; ++i) deepest += "/d";
  fs::create_directories(deepest);
  std::string error;
  EXPECT_FALSE(Directory(Path(m_shared + "/deep")).removeRecursive(&error));
  EXPECT_NE(error.find("nests deeper than"), std::string::npos) << error;
  // The refused removal leaves the deepest level in place.
  EXPECT_TRUE(fs::exists(deepest));
}

TEST_F(SharedPlace, AtomicFileAppearsWholeOnCommitAndNeverThroughALink) {
  std::string const target = m_shared + "/result.bin";
  std::ofstream(target) << "old";
  {
    // The file's content goes to a separate temporary file until commit, so the target keeps its
    // old content in the meantime.
    AtomicFile file{Path(target)};
    EXPECT_TRUE(file.write("new "));
    EXPECT_TRUE(file.write("content"));
    // Until the commit readers see the old file.
    EXPECT_EQ(File(Path(target)).readText(), "old");
    EXPECT_TRUE(file.commit()) << file.error();
  }
  EXPECT_EQ(File(Path(target)).readText(), "new content");
  // The committed file is owner-only.
  EXPECT_EQ(modeOf(target), 0600u);
  {
    AtomicFile file{Path(target)};
    // Written but never committed: leaving scope discards the content and its temporary file.
    file.write("abandoned");
  }
  EXPECT_EQ(File(Path(target)).readText(), "new content");
  // Only result.bin remains, so neither the commit nor the abandoned file left a temporary file
  // behind.
  EXPECT_EQ(entries(m_shared), 1) << "temporary files left";

  // A link at the target's name is replaced, its target never written.
  std::string const link = m_shared + "/link.bin";
  fs::create_symlink(m_victim + "/keep/precious.txt", link);
  AtomicFile linked{Path(link)};
  linked.write("mine");
  EXPECT_TRUE(linked.commit());
  // Commit puts a regular file at the name in place of the link.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(File(Path(link)).readText(), "mine");
  EXPECT_EQ(File(Path(m_victim + "/keep/precious.txt")).readText(), "precious");

  AtomicFile nowhere{Path(m_shared + "/missing/file")};
  // The parent folder is missing, so no temporary file can be made. Both write and commit fail,
  // and the error names the temporary file.
  EXPECT_FALSE(nowhere.write("x"));
  EXPECT_FALSE(nowhere.commit());
  EXPECT_NE(nowhere.error().find("temporary file"), std::string::npos) << nowhere.error();
}

TEST_F(SharedPlace, PathTestsLookAtTheEntryItself) {
  std::ofstream(m_shared + "/file") << "x";
  fs::create_directory(m_shared + "/folder");
  fs::create_symlink(m_shared + "/file", m_shared + "/file-link");
  fs::create_directory_symlink(m_shared + "/folder", m_shared + "/folder-link");
  // Path's tests look at the entry without following links. A link is neither a file nor a
  // directory, yet it still has a modification time of its own.
  struct Case {
    char const* name;
    bool isFile, isDirectory, hasTime;
  } const cases[] = {{"file", true, false, true},
                     {"folder", false, true, true},
                     {"file-link", false, false, true},
                     {"folder-link", false, false, true},
                     {"missing", false, false, false}};
  for (auto const& c : cases) {
    Path path(m_shared + "/" + c.name);
    EXPECT_EQ(path.isFile(), c.isFile) << c.name;
    EXPECT_EQ(path.isDirectory(), c.isDirectory) << c.name;
    EXPECT_EQ(path.lastModified().has_value(), c.hasTime) << c.name;
  }
  // The first entry is the access time and the second the modification time. The modification
  // time's 999999999 nanoseconds are dropped by lastModified, which leaves the whole second
  // 1000000000.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 999999999}};
  ASSERT_EQ(utimensat(AT_FDCWD, (m_shared + "/file").c_str(), times, 0), 0);
  EXPECT_EQ(Path(m_shared + "/file").lastModified(), 1000000000);
  // operator+ appends text to the last name; it does not add a path level.
  EXPECT_EQ((Path(m_shared + "/file") + ".xml").string(), m_shared + "/file.xml");
}

}  // namespace
}  // namespace Valdoran::Filesystem
