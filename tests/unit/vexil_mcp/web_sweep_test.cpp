/*
 * Checks the background sweep that deletes dead codes and tokens: first the tick arithmetic on its
 * own, then the real task on its thread over an in-memory database. The task tests start the log
 * capture and prepare the database before spawning, because the first sweep runs at once. They
 * then wait for the log line that reports the sweep's outcome and stop the task with abort.
 */
#include "vexil_mcp/web/sweep.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.hpp"
#include "log_capture.hpp"

namespace vexil_mcp::web::sweep {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits (bounded) until `done` holds; the sweep runs on its own thread.
template <class F>
bool eventually(F done) {
  // Up to 500 looks 10 ms apart, so about five seconds, and one last look after that. The
  // predicate runs on the test's thread while the sweep is working.
  for (int i = 0; i < 500; ++i) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

TEST(SweepSchedule, NextTickIsAPeriodAfterTheDueTimeOrAfterALateTick) {
  const Clock::time_point t0{};
  struct Case {
    const char* name;
    Clock::duration fired_after_due;
    Clock::duration next_after_due;
  };
  // A tick 1 ms late keeps the next one at 1h after the due time, so small delays do not add up.
  // Ten minutes late gives 10 + 60 = 70 minutes, and three hours late gives 4h instead of catching
  // up on the ticks missed in between.
  const Case cases[] = {
      {"on time", 0ms, 1h},
      {"a wake-up a millisecond late is on time", 1ms, 1h},
      {"late by ten minutes: a full period after the late tick", 10min, 70min},
      {"late by more than a period: no burst", 3h, 4h},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_tick(t0, t0 + c.fired_after_due, 1h), t0 + c.next_after_due) << c.name;
  }
}

TEST(SweepTask, FirstSweepRunsAtOnceAndRemovesOnlyDeadRows) {
  test_support::LogCapture log("info");
  const db::Pool pool = db::open(":memory:");
  const std::int64_t user = db_test::seed_user_and_client(pool, "hub-1", "c1");
  const std::int64_t now = db::now_unix();
  db::insert_authorization_code(pool, "expired", "c1", user, "http://127.0.0.1/", "ch", std::nullopt, now - 10);
  db::insert_authorization_code(pool, "used", "c1", user, "http://127.0.0.1/", "ch", std::nullopt, now + 600);
  // This code has 600 seconds left, so being used is the only reason for it to be removed.
  ASSERT_TRUE(db::consume_authorization_code(pool, "used", now));
  db::insert_authorization_code(pool, "live", "c1", user, "http://127.0.0.1/", "ch", std::nullopt, now + 600);
  db::insert_access_token(pool, "expired", "c1", user, std::nullopt, now - 10);
  db::insert_access_token(pool, "revoked-live", "c1", user, std::nullopt, now + 3600);
  // Revoking does not make an access token dead for the sweep: this one has an hour left and must
  // still be there afterwards.
  db_test::exec(pool, "UPDATE access_tokens SET revoked = 1 WHERE token_hash = 'revoked-live'");
  db::insert_refresh_token(pool, "expired", "c1", user, now - 10, std::nullopt);

  // An hour-long period: only the immediate first tick can run during the test.
  SweepTask task = spawn_sweep_task(pool, 1h);
  ASSERT_TRUE(eventually([&] { return log.count("db: swept expired codes and tokens") == 1; })) << log.text();
  // The four are the expired code, the used code, the expired access token and the expired refresh
  // token, summed over three tables.
  EXPECT_NE(log.text().find("removed=4"), std::string::npos) << log.text();
  // group_concat joins all remaining hashes, so equality with one name also proves that no other
  // row is left.
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(code_hash) FROM authorization_codes"), "live");
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(token_hash) FROM access_tokens"), "revoked-live");
  EXPECT_EQ(db_test::count(pool, "refresh_tokens"), 0);

  // Stopping does not wait for the next tick.
  const auto started = Clock::now();
  // The next tick is an hour away, so returning within two seconds means that abort interrupts the
  // wait.
  task.abort();
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST(SweepTask, NothingToRemoveStaysBelowInfo) {
  test_support::LogCapture log("debug");
  const db::Pool pool = db::open(":memory:");
  const std::int64_t user = db_test::seed_user_and_client(pool, "hub-1", "c1");
  // Expiring this very second: still live, so kept.
  db::insert_access_token(pool, "edge", "c1", user, std::nullopt, db::now_unix() + 1);
  SweepTask task = spawn_sweep_task(pool, 1h);
  ASSERT_TRUE(eventually([&] { return log.count("db: sweep found nothing to remove") == 1; })) << log.text();
  task.abort();
  // The idle message begins "db: sweep", which this shorter prefix of the removal message does not
  // match.
  EXPECT_EQ(log.count("db: swept"), 0u) << log.text();
  EXPECT_EQ(log.count("WARN"), 0u) << log.text();
  EXPECT_EQ(db_test::count(pool, "access_tokens"), 1);
}

TEST(SweepTask, AFailedSweepIsLoggedAndTriedAgainOnTheNextTick) {
  test_support::LogCapture log("warn");
  const db::Pool pool = db::open(":memory:");
  // Without the table every sweep fails, and the short period below brings the next attempt within
  // the time eventually allows.
  db_test::exec(pool, "DROP TABLE access_tokens");
  SweepTask task = spawn_sweep_task(pool, 50ms);
  const std::string message = "db: sweep of expired codes and tokens failed; retrying on the next tick";
  // Two failures prove that the task outlived the first one. More may have been logged before the
  // look, so the count is a lower bound.
  ASSERT_TRUE(eventually([&] { return log.count(message) >= 2; })) << log.text();
  task.abort();
  EXPECT_NE(log.text().find("sweeping access tokens: "), std::string::npos) << log.text();
}

}  // namespace
}  // namespace vexil_mcp::web::sweep
