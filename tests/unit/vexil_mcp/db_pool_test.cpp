/*
 * Exercises the connection pool: reuse and closing of connections, the limit and its timeout,
 * clean-up on return, the statement cache and the transaction guard. A PooledConnection goes back
 * to its pool when destroyed, so the inner blocks in these tests decide when a hand-back happens.
 * What the pool did is then read from its counters, from a marker table tied to one connection, or
 * from the rows another connection sees.
 */
#include "vexil_mcp/db/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "error_chain.hpp"
#include "temp_dir.hpp"

namespace vexil_mcp::db {
namespace {

using namespace std::chrono_literals;
using test_support::error_chain;

// Walks SQLite's own list of statements not yet finalized on this connection, so statements kept
// in the cache are counted even when no Query is using them.
int prepared_statements(const Connection& connection) {
  int n = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(connection.handle(), nullptr); s != nullptr;
       s = sqlite3_next_stmt(connection.handle(), s)) {
    ++n;
  }
  return n;
}

// Marks a connection (a TEMP table lives only on its own connection) or tells whether it is marked.
void mark(Connection& connection) { connection.execute_script("CREATE TEMP TABLE marker (x)"); }
bool marked(Connection& connection) {
  Query q = connection.prepare("SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'marker'");
  q.step();
  return q.first_integer() == 1;
}

TEST(DbPool, ReusesConnectionsUntilIdleOrLifetimeLimits) {
  struct Case {
    std::string name;
    PoolOptions options;
    bool reused;
  };
  PoolOptions idle;
  idle.idle_timeout = 0ms;
  PoolOptions lifetime;
  lifetime.max_lifetime = 0ms;
  const std::vector<Case> cases = {{"defaults", PoolOptions{}, true}, {"idle", idle, false}, {"lifetime", lifetime, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir temp;
    const Pool pool(parse_url((temp.path() / "p.db").string()), c.options);
    {
      PooledConnection connection = pool.acquire();
      mark(*connection);
    }
    // With a zero limit the connection is closed at hand-back, not at the next acquire, so nothing
    // is idle here.
    EXPECT_EQ(pool.idle_connections(), c.reused ? 1u : 0u);
    PooledConnection again = pool.acquire();
    // The marker went away with its connection, so finding it proves the same connection was
    // handed out again.
    EXPECT_EQ(marked(*again), c.reused);
    EXPECT_EQ(pool.open_connections(), 1u);
  }
}

TEST(DbPool, InMemoryDatabaseOutlivesItsConnections) {
  PoolOptions options;
  options.idle_timeout = 0ms;  // every connection closes when handed back
  const Pool pool(parse_url(":memory:"), options);
  db_test::exec(pool, "CREATE TABLE kept (x); INSERT INTO kept VALUES (1)");
  EXPECT_EQ(pool.open_connections(), 0u);
  // No connection is open at this point, so the data must be kept alive by the pool itself, and a
  // copy has to reach the same database.
  const Pool copy = pool;
  EXPECT_EQ(db_test::scalar(copy, "SELECT x FROM kept"), "1");
}

TEST(DbPool, AtMostTheLimitIsHandedOutThenTheWaitTimesOut) {
  PoolOptions options;
  options.acquire_timeout = 50ms;
  const Pool pool(parse_url(":memory:"), options);
  std::vector<PooledConnection> held;
  // The default limit is 10, so this takes every connection and the next acquire has to wait.
  for (int i = 0; i < 10; ++i) {
    held.push_back(pool.acquire());
  }
  EXPECT_EQ(pool.open_connections(), 10u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_chain([&] { (void)pool.acquire(); }),
            std::vector<std::string>{"pool timed out while waiting for an open connection"});
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);
  // A caller that timed out must leave the queue, or a later hand-back could be spent on it.
  EXPECT_EQ(pool.waiting_callers(), 0u);
  held.pop_back();
  PooledConnection next = pool.acquire();
  // Still 10: the returned connection was reused and no eleventh was opened.
  EXPECT_EQ(pool.open_connections(), 10u);
}

TEST(DbPool, AConnectionComesBackWithoutItsOpenTransaction) {
  const Pool pool(parse_url(":memory:"));
  db_test::exec(pool, "CREATE TABLE t (x)");
  {
    PooledConnection connection = pool.acquire();
    connection->execute_script("BEGIN IMMEDIATE; INSERT INTO t VALUES (1)");
    EXPECT_TRUE(connection->in_transaction());
  }
  PooledConnection connection = pool.acquire();
  EXPECT_FALSE(connection->in_transaction());
  // count() runs on a second connection while the first is still held; 0 shows that the insert was
  // undone and not committed.
  EXPECT_EQ(db_test::count(pool, "t"), 0);
}

TEST(DbPool, StatementCacheIsBoundedAndReused) {
  PoolOptions options;
  options.statement_cache_capacity = 3;
  const Pool pool(parse_url(":memory:"), options);
  PooledConnection connection = pool.acquire();
  // Statements that exist before the test prepares its own are subtracted from later counts.
  const int base = prepared_statements(*connection);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 3; ++i) {
      Query q = connection->prepare("SELECT " + std::to_string(i));
      ASSERT_TRUE(q.step());
      EXPECT_EQ(q.first_integer(), i);
    }
    // The second round repeats the same three texts, so it must find them cached and add nothing.
    EXPECT_EQ(prepared_statements(*connection) - base, 3);
  }
  for (int i = 3; i < 8; ++i) {
    (void)connection->prepare("SELECT " + std::to_string(i));
  }
  // Five new texts went through a cache of three, so older statements must have been finalized to
  // make room.
  EXPECT_EQ(prepared_statements(*connection) - base, 3);
}

TEST(DbPool, TransactionBeginsImmediatelyAndRollsBackUncommitted) {
  test_support::TempDir temp;
  const std::string path = (temp.path() / "t.db").string();
  const Pool pool(parse_url(path));
  db_test::exec(pool, "CREATE TABLE t (x)");
  {
    PooledConnection connection = pool.acquire();
    // Declared after the connection and so destroyed before it: the rollback runs while the
    // connection is still held.
    Transaction transaction(*connection);
    // The write lock is taken at BEGIN: another connection cannot start writing.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    // This plain handle has no busy timeout, so the refusal comes back at once.
    EXPECT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_BUSY);
    sqlite3_close(other);
    connection->execute_script("INSERT INTO t VALUES (1)");
  }
  EXPECT_EQ(db_test::count(pool, "t"), 0);
  {
    PooledConnection connection = pool.acquire();
    Transaction transaction(*connection);
    connection->execute_script("INSERT INTO t VALUES (2)");
    transaction.commit();
  }
  // Only the committed row with value 2 is there; the earlier insert of 1 was rolled back.
  EXPECT_EQ(db_test::count(pool, "t"), 1);
}

}  // namespace
}  // namespace vexil_mcp::db
