/*
 * Checks that OpenDirectory works through the folder it opened rather than through its path. After
 * the folder is renamed and a symlink to another folder is planted at the old path, writes, reads,
 * listings and removals must still land in the renamed folder. The OpenFolder fixture fills both
 * folders alike, and snapshot maps each entry below a folder to its content or kind, so any change
 * to the victim shows up as a map difference. A second test checks that names inside the opened
 * folder are not followed as links: links and FIFOs report as Other, are neither read nor opened,
 * and are removed as links.
 */
#include "host/core/OpenDirectory.h"

#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

/// A folder to work in, and somebody's files beside it that a link planted
/// in its place points to.
class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both folders get the same layout; only the "content of" text, which names the folder, tells
    // their files apart.
    fill(m_folder);
    fill(m_victim);
  }
  /// A file and a folder holding one.
  static void fill(std::string const& place) {
    fs::create_directories(place + "/sub");
    std::ofstream(place + "/file") << "content of " << place;
    std::ofstream(place + "/sub/deep") << "deep";
  }
  /// Every entry below `place` with its content (files) or kind.
  static std::map<std::string, std::string> snapshot(std::string const& place) {
    std::map<std::string, std::string> entries;
    // recursive_directory_iterator does not follow directory links by default, so a link is
    // recorded as "link" without walking into it; an unreadable file is recorded as "?".
    for (auto const& e : fs::recursive_directory_iterator(place))
      entries[e.path().string()] = e.is_symlink()     ? "link"
                                   : e.is_directory() ? "folder"
                                                      : File(Path(e.path().string())).readText().value_or("?");
    return entries;
  }

  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-open"};
  std::string const m_root = m_scratch.path();
  std::string const m_folder = m_root + "/folder";
  std::string const m_victim = m_root + "/victim";
};

TEST_F(OpenFolder, WorkStaysInTheOpenedFolderWhenItsPathIsSwappedForALink) {
  struct Case {
    char const* what;
    std::function<void(OpenDirectory const&)> work;
    std::function<void(std::string const& moved)> expect;  // in the folder that was opened
  } const cases[] = {
      {"writing a file",
       [](auto const& dir) {
         // AtomicFile writes into dir by name; the loop below requires that no ".tmp-" entry
         // remains after commit.
         AtomicFile file(dir, "new");
         file.write("written");
         EXPECT_TRUE(file.commit()) << file.error();
       },
       [](auto const& moved) { EXPECT_EQ(File(Path(moved + "/new")).readText(), "written"); }},
      {"replacing a file",
       [](auto const& dir) {
         AtomicFile file(dir, "file");
         file.write("replaced");
         EXPECT_TRUE(file.commit()) << file.error();
       },
       [](auto const& moved) { EXPECT_EQ(File(Path(moved + "/file")).readText(), "replaced"); }},
      {"reading a file",
       [&](auto const& dir) { EXPECT_EQ(dir.readFile("file", 1024), "content of " + m_folder); },
       [](auto const&) {}},
      {"listing", [](auto const& dir) { EXPECT_EQ(dir.entryNames()->size(), 2u); }, [](auto const&) {}},
      {"removing a file", [](auto const& dir) { EXPECT_TRUE(dir.removeFile("file")); },
       [](auto const& moved) { EXPECT_FALSE(fs::exists(moved + "/file")); }},
      {"removing a tree", [](auto const& dir) { EXPECT_TRUE(dir.removeTree("sub")); },
       [](auto const& moved) { EXPECT_FALSE(fs::exists(moved + "/sub")); }},
      {"removing everything", [](auto const& dir) { EXPECT_TRUE(dir.removeContents()); },
       [](auto const& moved) { EXPECT_TRUE(fs::is_empty(moved)); }},
      {"opening a folder in it",
       [](auto const& dir) {
         auto sub = dir.openDirectory("sub");
         ASSERT_TRUE(sub);
         EXPECT_TRUE(sub->removeFile("deep"));
       },
       [](auto const& moved) { EXPECT_FALSE(fs::exists(moved + "/sub/deep")); }},
  };
  auto const victim = snapshot(m_victim);
  std::string const moved = m_root + "/moved";
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    // Opened before the swap, so dir refers to the original folder, which then moves to `moved`.
    auto dir = OpenDirectory::open(Path(m_folder));
    ASSERT_TRUE(dir);
    fs::rename(m_folder, moved);
    fs::create_directory_symlink(m_victim, m_folder);
    c.work(*dir);
    c.expect(moved);
    // The victim's snapshot must be unchanged after each kind of work.
    EXPECT_EQ(snapshot(m_victim), victim);
    for (auto const& entry : snapshot(moved))
      EXPECT_EQ(entry.first.find(".tmp-"), std::string::npos) << "temporary file left: " << entry.first;
    // fs::remove deletes the planted link itself, not the victim; the folder is then rebuilt for
    // the next case.
    fs::remove(m_folder);
    fs::remove_all(moved);
    fill(m_folder);
  }
}

TEST_F(OpenFolder, NamesInItAreNeverFollowedAsLinks) {
  // Links inside the opened folder point at the victim's file and subfolder.
  fs::create_symlink(m_victim + "/file", m_folder + "/to-file");
  fs::create_directory_symlink(m_victim + "/sub", m_folder + "/to-sub");
  ASSERT_EQ(mkfifo((m_folder + "/fifo").c_str(), 0600), 0);
  auto const victim = snapshot(m_victim);
  auto dir = OpenDirectory::open(Path(m_folder));
  ASSERT_TRUE(dir);

  struct Case {
    char const* name;
    OpenDirectory::Kind kind;
  } const cases[] = {{"file", OpenDirectory::Kind::File},     {"sub", OpenDirectory::Kind::Directory},
                     {"to-file", OpenDirectory::Kind::Other}, {"to-sub", OpenDirectory::Kind::Other},
                     {"fifo", OpenDirectory::Kind::Other},    {"missing", OpenDirectory::Kind::Missing}};
  // status reports the entry at the name itself, so both links and the FIFO are Other rather than
  // what they point to.
  for (auto const& c : cases) EXPECT_EQ(dir->status(c.name).kind, c.kind) << c.name;
  std::string error;
  EXPECT_FALSE(dir->readFile("to-file", 1024, &error)) << "read through a link";
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(dir->readFile("fifo", 1024)) << "a FIFO is not waited for";
  // Limit 3 is smaller than the file's text, so the read is refused.
  EXPECT_FALSE(dir->readFile("file", 3)) << "larger than asked for";
  EXPECT_FALSE(dir->openDirectory("to-sub"));

  // Removing goes for the links themselves.
  EXPECT_TRUE(dir->removeTree("to-sub"));
  EXPECT_TRUE(dir->removeFile("to-file"));
  // Removing a name that is not there counts as success.
  EXPECT_TRUE(dir->removeFile("missing")) << "nothing there is nothing to remove";
  // symlink_status confirms the link itself is gone, and the snapshot that follows confirms the
  // victim's subfolder kept its content.
  EXPECT_FALSE(fs::exists(fs::symlink_status(m_folder + "/to-sub")));
  EXPECT_EQ(snapshot(m_victim), victim);
}

}  // namespace
}  // namespace Valdoran::Filesystem
