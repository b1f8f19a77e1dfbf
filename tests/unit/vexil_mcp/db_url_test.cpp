/*
 * Checks how a database URL becomes a connection target and what opening a pool from it does on
 * disk. The parsing tests are tables of URLs with the expected target, parent directory or error
 * text. The opening tests work in a temporary directory, most of them with it as the working
 * directory, so relative paths land there and stray files can be counted. Failures are read as
 * chains, with the failed step first and its cause after it.
 */
#include "vexil_mcp/db/url.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "error_chain.hpp"
#include "temp_dir.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace vexil_mcp::db {
namespace {

namespace fs = std::filesystem;
using test_support::error_chain;
using test_support::TempDir;

// Runs the test body with the working directory set to `dir`.
class ScopedCwd {
 public:
  // m_old is initialised before the body runs, so it holds the directory from before the change.
  // The working directory belongs to the whole process, so tests using this class must not run in
  // parallel threads.
  explicit ScopedCwd(const fs::path& dir) : m_old(fs::current_path()) { fs::current_path(dir); }
  // The old directory must still exist at this point, since current_path throws if it cannot
  // change to it.
  ~ScopedCwd() { fs::current_path(m_old); }
  // A copy would restore the directory a second time, at the end of its own scope.
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path m_old;
};

TEST(DbUrl, ParsesPathsMemoryAndParameters) {
  struct Case {
    std::string url;
    bool in_memory;
    std::string path;
    // The members from here on have defaults, so a case names only the settings its URL changes.
    bool read_only = false;
    ConnectTarget::Cache cache = ConnectTarget::Cache::unset;
    bool immutable = false;
    std::string vfs = {};
  };
  // Scheme prefixes are stripped repeatedly. Percent escapes are decoded after the query is split
  // off, so %3F becomes a question mark inside the path, while the invalid %zz stays as written.
  // For a repeated parameter the last value wins, as with immutable=true followed by false. Empty
  // parameters are skipped, and mode=memory discards the path.
  const std::vector<Case> cases = {
      {"sqlite://vexil-mcp.db", false, "vexil-mcp.db"},
      {"sqlite:vexil-mcp.db", false, "vexil-mcp.db"},
      {"vexil-mcp.db", false, "vexil-mcp.db"},
      {"sqlite:///srv/state/x.db", false, "/srv/state/x.db"},
      {"sqlite://sqlite://sqlite:sqlite:data/x.db", false, "data/x.db"},
      {"sqlite://dir%20with%20space/x%3Fy.db", false, "dir with space/x?y.db"},
      {"sqlite://bad%zzescape.db", false, "bad%zzescape.db"},
      {"sqlite::memory:", true, ""},
      {"sqlite://:memory:", true, ""},
      {":memory:", true, ""},
      {"sqlite:file::memory:", true, ""},
      {"sqlite://data/x.db?mode=memory", true, ""},
      {"sqlite://x.db?mode=ro", false, "x.db", true},
      {"sqlite://x.db?mode=rw&mode=rwc", false, "x.db", false},
      {"sqlite://x.db?cache=shared", false, "x.db", false, ConnectTarget::Cache::shared_cache},
      {"sqlite://x.db?cache=private&immutable=1", false, "x.db", false, ConnectTarget::Cache::private_cache, true},
      {"sqlite://x.db?immutable=true&immutable=false", false, "x.db", false, ConnectTarget::Cache::unset, false},
      {"sqlite://x.db?vfs=unix-dotfile", false, "x.db", false, ConnectTarget::Cache::unset, false, "unix-dotfile"},
      {"sqlite://x.db?&&mode=rwc&", false, "x.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const ConnectTarget target = parse_url(c.url);
    EXPECT_EQ(target.in_memory, c.in_memory);
    EXPECT_EQ(target.path.string(), c.path);
    EXPECT_EQ(target.read_only, c.read_only);
    EXPECT_EQ(target.cache, c.cache);
    EXPECT_EQ(target.immutable, c.immutable);
    EXPECT_EQ(target.vfs, c.vfs);
  }
  // Every in-memory database is a different one.
  EXPECT_NE(parse_url(":memory:").uri, parse_url(":memory:").uri);
}

TEST(DbUrl, RefusesUnknownParametersAndValues) {
  // Names and values are case-sensitive, so Mode and RO are refused. Values are decoded before the
  // check: r%6F+ turns into "ro " with a trailing space, because a plus sign in a query means a
  // space. In the path, %ff is a valid escape but not valid UTF-8.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sqlite://x.db?foo=1", "unknown query parameter `foo` while parsing connection URL"},
      {"sqlite://x.db?mode=rwc&Mode=ro", "unknown query parameter `Mode` while parsing connection URL"},
      {"sqlite://x.db?mode=RO", "unknown value \"RO\" for `mode`"},
      {"sqlite://x.db?mode=", "unknown value \"\" for `mode`"},
      {"sqlite://x.db?cache=none", "unknown value \"none\" for `cache`"},
      {"sqlite://x.db?immutable=yes", "unknown value \"yes\" for `immutable`"},
      {"sqlite://x.db?mode=r%6F+", "unknown value \"ro \" for `mode`"},
      {"sqlite://x%ff.db", "database path is not valid UTF-8 after percent-decoding"},
      {"sqlite://x%00.db", "database path contains a NUL byte after percent-decoding"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(error_chain([&] { (void)parse_url(url); }), std::vector<std::string>{message});
  }
}

TEST(DbUrl, ParentDirectory) {
  // There is no parent for a bare file name or an in-memory database. A URL with an unknown
  // parameter also gives nullopt instead of an error, and a%20b comes back decoded.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"sqlite://vexil-mcp.db", std::nullopt},
      {"vexil-mcp.db", std::nullopt},
      {"sqlite:///srv/state/x/vexil-mcp.db", "/srv/state/x"},
      {"sqlite://data/x.db", "data"},
      {"sqlite://a%20b/x.db", "a b"},
      {"sqlite::memory:", std::nullopt},
      {"sqlite://:memory:", std::nullopt},
      {"sqlite:file::memory:", std::nullopt},
      {"sqlite://data/x.db?mode=memory", std::nullopt},
      {"sqlite://data/x.db?cache=shared&mode=memory", std::nullopt},
      {"sqlite://data/x.db?foo=1", std::nullopt},
      {"sqlite://data/x.db?mode=ro", "data"},
  };
  for (const auto& [url, expected] : cases) {
    SCOPED_TRACE(url);
    const std::optional<fs::path> dir = parent_dir_for_url(url);
    EXPECT_EQ(dir ? std::optional<std::string>(dir->string()) : std::nullopt, expected);
  }
}

TEST(DbOpen, CreatesTheFileAndOnlyTheMissingDirectories) {
  TempDir temp;
  // Declared after temp, so it is destroyed first and the process has left the directory before
  // temp goes away.
  ScopedCwd cwd(temp.path());
  {
    const Pool pool = open("sqlite://vexil-mcp.db");
    EXPECT_TRUE(fs::is_regular_file(temp.path() / "vexil-mcp.db"));
    // Counted while the pool is still open, so the database may not have any companion file beside
    // it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 1);
  }
  // Only state exists beforehand; open has to create x below it.
  fs::create_directory(temp.path() / "state");
  const std::string url = "sqlite://" + (temp.path() / "state" / "x" / "vexil-mcp.db").string();
  const Pool pool = open(url);
  EXPECT_TRUE(fs::is_regular_file(temp.path() / "state" / "x" / "vexil-mcp.db"));
  EXPECT_EQ(db_test::scalar(pool, "SELECT COUNT(*) FROM schema_migrations"), "2");
}

TEST(DbOpen, InMemoryDatabasesAreEmptyAndMigratedEveryTime) {
  TempDir temp;
  ScopedCwd cwd(temp.path());
  for (const std::string url : {"sqlite::memory:", "sqlite://:memory:", "sqlite://data/x.db?mode=memory",
                                "sqlite:file::memory:"}) {
    SCOPED_TRACE(url);
    // The second round must again find an empty allowlist, although the first one added an entry
    // under the same URL.
    for (int round = 0; round < 2; ++round) {
      const Pool pool = open(url);
      EXPECT_EQ(db_test::count(pool, "schema_migrations"), 2);
      EXPECT_EQ(db_test::count(pool, "allowlist"), 0);
      add_allowlist_entry(pool, "someone", std::nullopt);
      // Another connection of the same pool sees the same database.
      PooledConnection held = pool.acquire();
      // With one connection held, the lookup has to use a different one. A plain :memory: database
      // would be private to each connection and the entry would be missing.
      EXPECT_TRUE(is_allowlisted(pool, "someone"));
    }
  }
  // The path in data/x.db?mode=memory must not leave a directory or file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 0);
}

TEST(DbOpen, BadInputIsAnErrorNamingTheCause) {
  TempDir temp;
  ScopedCwd cwd(temp.path());
  test_support::write_file(temp.path() / "not-a-db", std::string(4096, 'x'));
  test_support::write_file(temp.path() / "a-file", "x");
  // A database whose header is intact but whose schema page is garbage.
  {
    // Creates a valid database and closes it at the end of the block, before its bytes are
    // overwritten.
    const Pool pool = open("sqlite://corrupt.db");
  }
  {
    std::fstream file(temp.path() / "corrupt.db", std::ios::in | std::ios::out | std::ios::binary);
    // The SQLite header takes the first 100 bytes. Writing 3000 bytes from there covers offsets
    // 100 to 3099 and leaves the header readable, so the damage shows only when the schema is
    // read.
    file.seekp(100);
    const std::string garbage(3000, '\x5a');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }

  struct Case {
    std::string url;
    std::string outer;
    std::string cause_fragment;
  };
  const std::vector<Case> cases = {
      {"sqlite://x.db?foo=1", "invalid SQLite URL: sqlite://x.db?foo=1",
       "unknown query parameter `foo` while parsing connection URL"},
      {"sqlite://newdir/x.db?foo=1", "invalid SQLite URL: sqlite://newdir/x.db?foo=1", "unknown query parameter"},
      {"sqlite://not-a-db", "running SQLite migrations", "file is not a database"},
      {"sqlite://corrupt.db", "running SQLite migrations", "malformed"},
      {"sqlite://a-file/x.db", "creating parent directory for SQLite database: a-file", ""},
      {"sqlite://missing.db?mode=ro", "opening SQLite pool", "unable to open database file"},
      {"sqlite://x.db?vfs=no-such-vfs", "opening SQLite pool", "no such vfs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::vector<std::string> chain = error_chain([&] { (void)open(c.url); });
    // Guards the access to chain[1]. The first message must match exactly, the cause only by a
    // fragment.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], c.outer);
    EXPECT_NE(chain[1].find(c.cause_fragment), std::string::npos) << chain[1];
  }
  // The URL is checked before any directory is created.
  EXPECT_FALSE(fs::exists(temp.path() / "newdir"));
  EXPECT_FALSE(fs::exists(temp.path() / "missing.db"));
  // A file that is not a database is reported and left unchanged.
  EXPECT_EQ(test_support::read_file(temp.path() / "not-a-db"), std::string(4096, 'x'));
}

TEST(DbOpen, ReadOnlyDirectory) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "file permissions do not bind root";
  }
  TempDir temp;
  fs::create_directory(temp.path() / "ro");
  ::chmod((temp.path() / "ro").c_str(), 0555);
  // Write permission is given back right after the attempt and before the assertions, so a failing
  // one cannot leave the directory locked.
  const std::vector<std::string> chain = error_chain([&] { (void)open("sqlite://" + (temp.path() / "ro/x.db").string()); });
  ::chmod((temp.path() / "ro").c_str(), 0755);
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "opening SQLite pool");
}

// A lock held by another connection must end in an error once the busy timeout has passed, and
// must not harm the data.
TEST(DbOpen, LockedBeyondTheBusyTimeout) {
  TempDir temp;
  const std::string path = (temp.path() / "locked.db").string();
  {
    // The file is created, migrated and closed before the lock is taken, so the later failure
    // comes from the lock alone.
    const Pool pool = open("sqlite://" + path);
    add_allowlist_entry(pool, "kept", std::nullopt);
  }
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  PoolOptions options;
  // Keeps the wait for the lock to about 200 milliseconds.
  options.busy_timeout = std::chrono::milliseconds(200);
  const std::vector<std::string> chain = error_chain([&] { (void)open("sqlite://" + path, options); });
  ASSERT_GE(chain.size(), 2u);
  // Opening the pool succeeds despite the lock; the first step to hit it is the migration.
  EXPECT_EQ(chain[0], "running SQLite migrations");
  EXPECT_NE(chain[1].find("locked"), std::string::npos) << chain[1];
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  // Once the holder has let go, the same file opens normally and the earlier entry is still there.
  const Pool pool = open("sqlite://" + path);
  EXPECT_TRUE(is_allowlisted(pool, "kept"));
}

}  // namespace
}  // namespace vexil_mcp::db
