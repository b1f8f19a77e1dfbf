/*
 * Exercises replacing a file through a temporary one that is renamed over the target on commit.
 * The tests compare contents, mode bits and the directory listing after success, after abandoning
 * the object, and after failures while creating, writing and renaming. The listing matters as much
 * as the contents, because it shows whether a temporary file was left behind.
 */
#include "platform/atomic_file.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::mode_of;
using test_support::read_file;
using test_support::write_file;

class AtomicFileTest : public ::testing::Test {
 protected:
  // Directory iteration has no fixed order, so the names are sorted before comparison. Dot files
  // are included, which is what makes a leftover `.f.tmp-` file visible.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Must stay declared before m_dir, which is initialised from it.
  const test_support::TempDir m_temp{"atomic-file"};
  const fs::path m_dir = m_temp.path();
};

// Makes writes beyond `bytes` fail with EFBIG for the life of the object (works as root too).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_saved);
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // EFBIG instead.
    m_old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_saved;
    // Only the soft limit is lowered, so the destructor can raise it again without privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back before the handler, so the signal is never fatal while the low limit still
  // applies.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &m_saved);
    ::signal(SIGXFSZ, m_old_handler);
  }

 private:
  rlimit m_saved{};
  sighandler_t m_old_handler;
};

TEST_F(AtomicFileTest, WritesNewFileWithExactlyTheRequestedMode) {
  // The two masks catch different mistakes: 0 would let surplus bits through, while 077 would cut
  // 0755 down to 0700. The mask belongs to the whole process, so it is restored before the checks.
  const mode_t saved_umask = ::umask(0);
  platform::write_file_atomically(m_dir / "a", "one", 0600);
  ::umask(077);
  platform::write_file_atomically(m_dir / "b", "two", 0755);
  ::umask(saved_umask);

  EXPECT_EQ(read_file(m_dir / "a"), "one");
  EXPECT_EQ(mode_of(m_dir / "a"), 0600u);
  EXPECT_EQ(read_file(m_dir / "b"), "two");
  EXPECT_EQ(mode_of(m_dir / "b"), 0755u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"a", "b"}));
}

TEST_F(AtomicFileTest, OldFileStaysUntilCommit) {
  write_file(m_dir / "f", "old");
  ::chmod((m_dir / "f").c_str(), 0644);
  {
    // The requested 0600 differs from the old file's 0644, so the later mode check shows that the
    // old mode is not carried over.
    platform::AtomicFile file(m_dir / "f", 0600);
    file.write("new ");
    file.write("text");
    EXPECT_EQ(read_file(m_dir / "f"), "old");
    // A rename is atomic only within one file system, hence a temporary file beside its target.
    EXPECT_EQ(file.temporary_path().parent_path(), m_dir);
    file.commit();
  }
  EXPECT_EQ(read_file(m_dir / "f"), "new text");
  EXPECT_EQ(mode_of(m_dir / "f"), 0600u);
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFileTest, AbandonedFileLeavesTargetAndNoTemporary) {
  write_file(m_dir / "f", "old");
  {
    // Leaves scope without commit, so cleanup falls to the destructor.
    platform::AtomicFile file(m_dir / "f", 0600);
    file.write("new");
  }
  EXPECT_EQ(read_file(m_dir / "f"), "old");
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFileTest, FailedWriteLeavesOldFileIntact) {
  write_file(m_dir / "f", "old contents");
  try {
    // 64 bytes cannot fit under a limit of 4. Unwinding destroys this object before the handler
    // runs, so the checks below work under the normal limit.
    const FileSizeLimit limit(4);
    platform::write_file_atomically(m_dir / "f", std::string(64, 'x'), 0600);
    FAIL() << "the write should have failed";
  } catch (const platform::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("write " + m_dir.string() + "/.f.tmp-")) << e.what();
    EXPECT_EQ(platform::causes_of(e), std::vector<std::string>{"File too large"});
  }
  EXPECT_EQ(read_file(m_dir / "f"), "old contents");
  EXPECT_EQ(entries(), std::vector<std::string>{"f"});
}

TEST_F(AtomicFileTest, FailedRenameRemovesTemporary) {
  // A regular file cannot be renamed over a directory, so this fails at the last step, after the
  // temporary file has been written.
  fs::create_directories(m_dir / "target" / "inside");
  EXPECT_THROW(platform::write_file_atomically(m_dir / "target", "x", 0600), platform::Error);
  EXPECT_EQ(entries(), std::vector<std::string>{"target"});
  EXPECT_TRUE(fs::is_directory(m_dir / "target" / "inside"));
}

TEST_F(AtomicFileTest, SymbolicLinkIsReplacedNotFollowed) {
  write_file(m_dir / "elsewhere", "precious");
  fs::create_symlink(m_dir / "elsewhere", m_dir / "link");
  platform::write_file_atomically(m_dir / "link", "new", 0600);
  // Renaming acts on the link itself, so its former destination keeps its contents.
  EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
  EXPECT_EQ(read_file(m_dir / "link"), "new");
  EXPECT_EQ(read_file(m_dir / "elsewhere"), "precious");
}

TEST_F(AtomicFileTest, MissingDirectoryNamesTheTemporaryFile) {
  try {
    // The parent directory is not created on demand, so the failure comes when the temporary file
    // is opened and the message names that file.
    platform::write_file_atomically(m_dir / "absent" / "f", "x", 0600);
    FAIL() << "the write should have failed";
  } catch (const platform::Error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("create temporary file " + (m_dir / "absent").string() + "/.f.tmp-"))
        << e.what();
    EXPECT_EQ(platform::causes_of(e), std::vector<std::string>{"No such file or directory"});
  }
}

}  // namespace
