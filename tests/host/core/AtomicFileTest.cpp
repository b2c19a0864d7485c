#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

class AtomicFileFolder : public ::testing::Test {
 protected:
  long entries() const { return std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()); }

  Valdoran::Test::TemporaryFolder const m_scratch{"valdoran-atomic"};
  std::string const m_folder = m_scratch.path();
};

TEST_F(AtomicFileFolder, AWriteThatFailsPartWayKeepsTheEarlierFileWholeAndLeavesNothingBehind) {
  std::string const target = m_folder + "/frame.png";
  std::string const earlier(6000, 'e');
  ASSERT_TRUE(File(Path(target)).writeText(earlier));
  {
    // As a full disk or a quota would: the first bytes fit, the rest do not.
    Valdoran::Test::FileSizeLimit const limit(4096);
    AtomicFile file{Path(target)};
    EXPECT_FALSE(file.write(std::string(8192, 'n')));
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(file.error(), "cannot write " + target + ": File too large");
  }
  EXPECT_EQ(File(Path(target)).readText(), earlier);
  EXPECT_EQ(entries(), 1) << "a temporary file was left behind";
}

TEST_F(AtomicFileFolder, NewFilesHaveThePermissionsAskedForLessTheUmask) {
  mode_t const previous = umask(022);
  struct Case {
    mode_t asked;
    unsigned mode;
  } const cases[] = {{0600, 0600u}, {0666, 0644u}};
  for (auto const& c : cases) {
    std::string const target = m_folder + "/file-" + std::to_string(c.asked);
    AtomicFile file{Path(target), c.asked};
    EXPECT_TRUE(file.write("content"));
    EXPECT_TRUE(file.commit()) << file.error();
    struct stat info {};
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.mode) << std::oct << c.asked;
  }
  umask(previous);
}

}  // namespace
}  // namespace Valdoran::Filesystem
