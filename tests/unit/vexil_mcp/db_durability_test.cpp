// A process killed in the middle of a stream of token writes leaves a database that opens, passes
// SQLite's integrity check and holds every write committed before the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "temp_dir.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace vexil_mcp::db {
namespace {

// In the child: writes tokens forever, reporting each index on `out` once its commit returned.
[[noreturn]] void write_stream(const std::string& url, int out) {
  try {
    const Pool pool = open(url);
    const std::int64_t user = db_test::seed_user_and_client(pool);
    for (std::int64_t i = 0;; ++i) {
      const std::string tag = std::to_string(i);
      if (i % 2 == 0) {
        insert_access_token(pool, "access-" + tag, "c1", user, std::nullopt, 4'000'000'000);
      } else {
        insert_refresh_token(pool, "refresh-" + tag, "c1", user, 4'000'000'000, std::nullopt);
      }
      if (::write(out, &i, sizeof i) != sizeof i) {
        _exit(3);
      }
    }
  } catch (...) {
    _exit(2);
  }
}

TEST(DbDurability, KilledWriterLosesNothingCommitted) {
  for (const std::int64_t kill_after : {1, 37, 150}) {
    SCOPED_TRACE(kill_after);
    test_support::TempDir temp;
    const std::string url = "sqlite://" + (temp.path() / "state.db").string();
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      write_stream(url, pipe_fds[1]);
    }
    ::close(pipe_fds[1]);
    std::int64_t committed = -1;
    std::int64_t index = 0;
    while (committed + 1 < kill_after && ::read(pipe_fds[0], &index, sizeof index) == sizeof index) {
      committed = index;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child ended with " << status;
    // Reports written between the last read and the kill count as committed too.
    while (::read(pipe_fds[0], &index, sizeof index) == sizeof index) {
      committed = index;
    }
    ::close(pipe_fds[0]);
    ASSERT_GE(committed + 1, kill_after);

    const Pool pool = open(url);
    EXPECT_EQ(db_test::scalar(pool, "PRAGMA integrity_check"), "ok");
    const std::int64_t now = 0;
    for (std::int64_t i = 0; i <= committed; ++i) {
      const std::string tag = std::to_string(i);
      if (i % 2 == 0) {
        EXPECT_TRUE(get_valid_access_token(pool, "access-" + tag, now)) << i;
      } else {
        EXPECT_TRUE(get_valid_refresh_token(pool, "refresh-" + tag, now)) << i;
      }
    }
    // At most the write in flight at the kill went beyond the last report.
    const std::int64_t stored = db_test::count(pool, "access_tokens") + db_test::count(pool, "refresh_tokens");
    EXPECT_GE(stored, committed + 1);
    EXPECT_LE(stored, committed + 2);
  }
}

}  // namespace
}  // namespace vexil_mcp::db
