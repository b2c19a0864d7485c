#include "host/core/AtomicFile.h"
#include "host/core/File.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Valdoran::Filesystem {
namespace {

namespace fs = std::filesystem;

class AtomicFileFolder : public ::testing::Test {
 protected:
  /// Commits `file`, which holds "new", and checks what has its name then:
  /// an entry of type `left`, the new file unless the commit `refused` to
  /// replace what it names so.
  static void expectCommit(AtomicFile& file, std::string const& target, fs::file_type left, char const* refused) {
    EXPECT_EQ(file.commit(), refused == nullptr);
    EXPECT_EQ(fs::symlink_status(target).type(), left);
    if (refused) {
      EXPECT_EQ(file.error(), target + " is " + refused + ", not a regular file; it is not replaced");
    } else {
      EXPECT_EQ(File(Path(target)).readText(), "new");
    }
  }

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

TEST_F(AtomicFileFolder, ACommitOfRegularFilesOnlyKeepsWhateverElseTookTheNameMeanwhile) {
  std::string const elsewhere = m_folder + "/elsewhere";
  ASSERT_TRUE(File(Path(elsewhere)).writeText("kept"));
  using Replace = AtomicFile::Replace;
  struct Case {
    char const* name;
    Replace replace;
    std::function<void(std::string const& target)> takeName;  // after the temporary file was made
    fs::file_type left;  // what is at the name after the commit
    char const* refused;  // what the commit says is there; null when it replaced it
  } const cases[] = {
      {"link", Replace::RegularFileOnly, [&](auto const& t) { fs::create_symlink(elsewhere, t); },
       fs::file_type::symlink, "a symbolic link"},
      {"dangling", Replace::RegularFileOnly, [&](auto const& t) { fs::create_symlink(m_folder + "/nowhere/x", t); },
       fs::file_type::symlink, "a symbolic link"},
      {"fifo", Replace::RegularFileOnly, [](auto const& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); },
       fs::file_type::fifo, "a FIFO"},
      {"folder", Replace::RegularFileOnly, [](auto const& t) { fs::create_directory(t); }, fs::file_type::directory,
       "a directory"},
      {"regular", Replace::RegularFileOnly, [](auto const& t) { ASSERT_TRUE(File(Path(t)).writeText("old")); },
       fs::file_type::regular, nullptr},
      {"new", Replace::RegularFileOnly, [](auto const&) {}, fs::file_type::regular, nullptr},
      // By default the link itself is replaced, never followed.
      {"replaced-link", Replace::Anything, [&](auto const& t) { fs::create_symlink(elsewhere, t); },
       fs::file_type::regular, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const target = m_folder + "/" + c.name;
    AtomicFile file{Path(target), 0600, c.replace};
    EXPECT_TRUE(file.write("new"));
    c.takeName(target);
    expectCommit(file, target, c.left, c.refused);
  }
  EXPECT_EQ(File(Path(elsewhere)).readText(), "kept");
  EXPECT_FALSE(fs::exists(m_folder + "/nowhere"));
  EXPECT_EQ(entries(), 1 + static_cast<long>(std::size(cases))) << "a temporary file was left behind";
}

TEST_F(AtomicFileFolder, ACommitOfRegularFilesOnlyKeepsWhatTakesTheNameAfterItLooked) {
  // Another process puts an entry at the name after the commit looked at it
  // and before the new file takes it.
  std::string const elsewhere = m_folder + "/elsewhere";
  ASSERT_TRUE(File(Path(elsewhere)).writeText("kept"));
  auto swapIn = [](std::string const& target, std::function<void(std::string const&)> const& make) {
    std::string const incoming = target + ".incoming";
    make(incoming);
    ASSERT_EQ(std::rename(incoming.c_str(), target.c_str()), 0);
  };
  struct Case {
    char const* name;
    bool fileFirst;  // a regular file holds the name when the commit looks
    std::function<void(std::string const& target)> takeName;
    fs::file_type left;
    char const* refused;  // null when the new file took the name
  } const cases[] = {
      {"link-for-file", true,
       [&](auto const& t) { swapIn(t, [&](auto const& i) { fs::create_symlink(elsewhere, i); }); },
       fs::file_type::symlink, "a symbolic link"},
      {"link-into-nothing", false,
       [&](auto const& t) { swapIn(t, [&](auto const& i) { fs::create_symlink(elsewhere, i); }); },
       fs::file_type::symlink, "a symbolic link"},
      {"fifo-for-file", true,
       [&](auto const& t) { swapIn(t, [](auto const& i) { ASSERT_EQ(mkfifo(i.c_str(), 0600), 0); }); },
       fs::file_type::fifo, "a FIFO"},
      {"fifo-into-nothing", false, [](auto const& t) { ASSERT_EQ(mkfifo(t.c_str(), 0600), 0); }, fs::file_type::fifo,
       "a FIFO"},
      {"folder-for-file", true,
       [](auto const& t) {
         fs::remove(t);
         fs::create_directory(t);
       },
       fs::file_type::directory, "a directory"},
      {"file-for-file", true,
       [&](auto const& t) { swapIn(t, [](auto const& i) { ASSERT_TRUE(File(Path(i)).writeText("other")); }); },
       fs::file_type::regular, nullptr},
      {"file-into-nothing", false, [](auto const& t) { ASSERT_TRUE(File(Path(t)).writeText("other")); },
       fs::file_type::regular, nullptr},
      {"file-removed", true, [](auto const& t) { fs::remove(t); }, fs::file_type::regular, nullptr},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const target = m_folder + "/" + c.name;
    if (c.fileFirst) {
      ASSERT_TRUE(File(Path(target)).writeText("old"));
    }
    AtomicFile file{Path(target), 0600, AtomicFile::Replace::RegularFileOnly};
    EXPECT_TRUE(file.write("new"));
    file.onReplacing([&] { c.takeName(target); });
    expectCommit(file, target, c.left, c.refused);
    if (c.left == fs::file_type::symlink) {
      std::error_code code;
      EXPECT_EQ(fs::read_symlink(target, code), elsewhere) << code.message();
    }
  }
  EXPECT_EQ(File(Path(elsewhere)).readText(), "kept");
  EXPECT_EQ(entries(), 1 + static_cast<long>(std::size(cases))) << "a temporary or a replaced file was left behind";
}

TEST_F(AtomicFileFolder, WhatACommitOfRegularFilesOnlyExchangedOutGetsItsNameBackWhateverHappensToItMeanwhile) {
  // A link or a folder takes the name after the commit looked, the new file
  // is exchanged for it, and another process frees or takes the name before
  // the commit puts the entry back. Once a freed name left the user's entry
  // under the temporary name.
  std::string const elsewhere = m_folder + "/elsewhere";
  ASSERT_TRUE(File(Path(elsewhere)).writeText("kept"));
  auto const fifo = [](std::string const& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); };
  enum class Aside { Nothing, OtherFile, Fifo, UsersEntry };  // what ends under the temporary name
  struct Case {
    char const* name;
    bool folder;  // the user's entry is a folder, else a link
    std::function<void(int call, std::string const& target)> puttingBack;
    Aside aside;
  } const cases[] = {
      {"new-file-removed", false, [](int, auto const& t) { fs::remove(t); }, Aside::Nothing},
      {"new-file-moved-away", true,
       [](int call, auto const& t) {
         if (call == 0) fs::rename(t, t + ".moved");
       },
       Aside::Nothing},
      // Freed, then taken right before the rename into the free name: the
      // next exchange gives the name back.
      {"freed-then-taken", true,
       [&](int call, auto const& t) {
         if (call == 0) fs::remove(t);
         if (call == 1) fifo(t);
       },
       Aside::Fifo},
      // The removed file's inode may be reused for what takes the name,
      // which is not the new file all the same.
      {"new-file-removed-and-name-taken", true,
       [&](int call, auto const& t) {
         if (call != 0) return;
         fs::remove(t);
         fifo(t);
       },
       Aside::Fifo},
      {"new-file-replaced", false,
       [](int call, auto const& t) {
         if (call != 0) return;
         ASSERT_TRUE(File(Path(t + ".other")).writeText("other"));
         fs::rename(t + ".other", t);
       },
       Aside::OtherFile},
      // Freed before each exchange, taken before each rename: the commit
      // gives up and says where the user's entry is.
      {"name-going-and-coming", false,
       [&](int call, auto const& t) { call % 2 == 0 ? (void)fs::remove(t) : fifo(t); }, Aside::UsersEntry},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const folder = m_folder + "/" + c.name;
    fs::create_directory(folder);
    std::string const target = folder + "/entry";
    ASSERT_TRUE(File(Path(target)).writeText("old"));
    AtomicFile file{Path(target), 0600, AtomicFile::Replace::RegularFileOnly};
    EXPECT_TRUE(file.write("new"));
    file.onReplacing([&] {
      fs::remove(target);
      c.folder ? (void)fs::create_directories(target + "/inside") : fs::create_symlink(elsewhere, target);
    });
    int calls = 0;
    file.onPuttingBack([&] { c.puttingBack(calls++, target); });
    EXPECT_FALSE(file.commit());

    std::vector<std::string> temporary;
    for (auto const& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().rfind("entry.tmp-", 0) == 0) temporary.push_back(entry.path().string());
    if (temporary.size() != (c.aside == Aside::Nothing ? 0u : 1u)) {
      ADD_FAILURE() << temporary.size() << " entries under a temporary name: " << file.error();
      continue;
    }
    std::string const users = c.aside == Aside::UsersEntry ? temporary.front() : target;
    if (c.folder) {
      EXPECT_TRUE(fs::is_directory(users + "/inside")) << users;
    } else {
      std::error_code code;
      EXPECT_EQ(fs::read_symlink(users, code), elsewhere) << users << ": " << code.message();
    }
    std::string const refused =
        target + " is " + (c.folder ? "a directory" : "a symbolic link") + ", not a regular file; it is not replaced";
    switch (c.aside) {
      case Aside::Nothing:
        EXPECT_EQ(file.error(), refused);
        break;
      case Aside::OtherFile:
      case Aside::Fifo:
        EXPECT_EQ(file.error(), refused + " (what took its name meanwhile is at " + temporary.front() + ")");
        EXPECT_EQ(fs::symlink_status(temporary.front()).type(),
                  c.aside == Aside::Fifo ? fs::file_type::fifo : fs::file_type::regular);
        break;
      case Aside::UsersEntry:
        EXPECT_EQ(file.error(), refused + ", but it could not be put back (its name keeps going and coming) and is at " +
                                    temporary.front());
        EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::fifo);
        break;
    }
  }
  EXPECT_EQ(File(Path(m_folder + "/new-file-moved-away/entry.moved")).readText(), "new") << "moved away, then kept";
  EXPECT_EQ(File(Path(elsewhere)).readText(), "kept");
}

/// Makes renameat2 fail, for the rest of the calling process, as it does on
/// a file system that offers none of its flags; false when the process may
/// not filter its system calls.
bool refuseRenameFlags() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog const filter{static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0 &&
         renameat2(AT_FDCWD, "none", AT_FDCWD, "other", RENAME_NOREPLACE) != 0 && errno == EINVAL;
}

/// Exit code of a process that could not take the exchange away.
constexpr int kNoFilter = 77;

/// Commits of regular files only in `folder` with the exchange refused;
/// ends the process with the number of commits that went wrong.
[[noreturn]] void commitWithoutExchanges(std::string const& folder) {
  if (!refuseRenameFlags()) std::exit(kNoFilter);
  struct Case {
    char const* name;
    std::function<void(std::string const& target)> takeName;  // before the commit looks
    bool replaced;
  } const cases[] = {
      {"regular", [](auto const& t) { File(Path(t)).writeText("old"); }, true},
      {"new", [](auto const&) {}, true},
      {"link", [&](auto const& t) { fs::create_symlink(folder + "/regular", t); }, false},
  };
  int wrong = 0;
  for (auto const& c : cases) {
    std::string const target = folder + "/" + c.name;
    AtomicFile file{Path(target), 0600, AtomicFile::Replace::RegularFileOnly};
    file.write("new");
    c.takeName(target);
    bool const committed = file.commit();
    bool const holdsNew = fs::is_regular_file(fs::symlink_status(target)) && File(Path(target)).readText() == "new";
    if (committed != c.replaced || holdsNew != c.replaced) {
      std::fprintf(stderr, "%s: committed %d, holds the new file %d: %s\n", c.name, committed, holdsNew,
                   file.error().c_str());
      ++wrong;
    }
  }
  std::exit(wrong);
}

TEST_F(AtomicFileFolder, WhereTheFileSystemRefusesTheExchangeACommitOfRegularFilesOnlyLooksAndRenames) {
  // In a process of its own: the filter cannot be taken away again.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failure shows what the process wrote about each wrong commit.
  bool filtered = true;
  auto const allWent = [&](int status) {
    filtered = !(WIFEXITED(status) && WEXITSTATUS(status) == kNoFilter);
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || !filtered);
  };
  EXPECT_EXIT(commitWithoutExchanges(m_folder), allWent, "");
  if (!filtered) GTEST_SKIP() << "system calls cannot be filtered here";
}

}  // namespace
}  // namespace Valdoran::Filesystem
