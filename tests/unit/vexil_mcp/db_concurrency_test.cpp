// Suites that run the state database from many threads at once (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "db_fixture.hpp"
#include "temp_dir.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace vexil_mcp::db {
namespace {

using namespace std::chrono_literals;

// Runs `body(i)` on `threads` threads released together; returns how many returned true.
template <class Body>
int race(int threads, Body body) {
  // Each thread blocks in arrive_and_wait until all `threads` have arrived, so the bodies overlap
  // instead of running one after another as the threads are created.
  std::latch start(threads);
  std::atomic<int> winners{0};
  std::atomic<int> failures{0};
  std::mutex mutex;
  std::string first_failure;
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      start.arrive_and_wait();
      // An exception leaving a thread function would end the whole process through std::terminate,
      // so it is counted here instead. A body that throws counts as a failure and never as a
      // winner.
      try {
        if (body(i)) {
          winners.fetch_add(1);
        }
      } catch (const std::exception& e) {
        failures.fetch_add(1);
        std::lock_guard lock(mutex);
        if (first_failure.empty()) {
          first_failure = platform::report(e);
        }
      }
    });
  }
  // The threads hold references to the locals above, so all are joined before the function
  // returns. After that, `first_failure` can be read without the mutex.
  for (std::thread& t : pool) {
    t.join();
  }
  EXPECT_EQ(failures.load(), 0) << first_failure;
  return winners.load();
}

// `name` picks the kind of database and also becomes the suffix of the test name; `rounds` sets
// how often the two race tests repeat.
struct Target {
  std::string name;
  int rounds;
};

class DbConcurrency : public testing::TestWithParam<Target> {
 protected:
  // Declared before `pool` because the pool's initialiser uses its path, and because members are
  // destroyed in reverse order: the pool goes before the directory.
  test_support::TempDir temp;
  Pool pool = open(GetParam().name == "file" ? "sqlite://" + (temp.path() / "race.db").string() : ":memory:");
};

TEST_P(DbConcurrency, ExactlyOneThreadSpendsACode) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t now = now_unix();
  for (int round = 0; round < GetParam().rounds; ++round) {
    const std::string code = "code-" + std::to_string(round);
    // Each round uses a fresh code that expires at now + 60 and is spent at the same `now`, so
    // expiry cannot decide the race.
    insert_authorization_code(pool, code, "c1", user, "r", std::nullopt, std::nullopt, now + 60);
    EXPECT_EQ(race(12, [&](int) { return consume_authorization_code(pool, code, now); }), 1) << "round " << round;
  }
}

TEST_P(DbConcurrency, ExactlyOneThreadRotatesARefreshToken) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t now = now_unix();
  std::string current = "refresh-0";
  insert_refresh_token(pool, current, "c1", user, now + 60, std::nullopt);
  for (int round = 0; round < GetParam().rounds; ++round) {
    std::mutex mutex;
    std::string successor;
    // Each winner stores its successor, chained to the token it spent, as the token endpoint does.
    const int winners = race(12, [&](int i) {
      if (!rotate_refresh_token(pool, current, "c1", now)) {
        return false;
      }
      const std::string next = "refresh-" + std::to_string(round + 1) + "-" + std::to_string(i);
      insert_refresh_token(pool, next, "c1", user, now + 60, current);
      // Only the assignment to `successor` needs the mutex. `current` is read by all racing
      // threads but changes only after race() has joined them.
      std::lock_guard lock(mutex);
      successor = next;
      return true;
    });
    // Fatal, because without exactly one winner `successor` would not be a sound starting point
    // for the next round.
    ASSERT_EQ(winners, 1) << "round " << round;
    current = successor;
  }
  // One chain, one live token at its end.
  EXPECT_EQ(db_test::count(pool, "refresh_tokens"), GetParam().rounds + 1);
  // Losers insert nothing, so 100 rounds leave 101 rows, of which 100 must be revoked.
  EXPECT_EQ(db_test::scalar(pool, "SELECT COUNT(*) FROM refresh_tokens WHERE revoked = 0"), "1");
  EXPECT_TRUE(get_valid_refresh_token(pool, current, now));
}

TEST_P(DbConcurrency, MixedTrafficStaysWithinThePool) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t now = now_unix();
  const int threads = 24;
  const int per_thread = GetParam().name == "file" ? 10 : 40;  // each file commit waits for the disk
  const int done = race(threads, [&](int t) {
    for (int i = 0; i < per_thread; ++i) {
      const std::string hash = "t" + std::to_string(t) + "-" + std::to_string(i);
      insert_access_token(pool, hash, "c1", user, std::nullopt, now + 60);
      if (!get_valid_access_token(pool, hash, now)) {
        return false;
      }
      (void)count_active_access_tokens(pool, user, now);
      // With 10 tokens per thread only i = 0 sweeps; with 40, i = 0, 10, 20 and 30 do. The tokens
      // outlive `now`, so no sweep may remove one.
      if (i % 10 == 0) {
        (void)sweep_expired(pool, now);
      }
    }
    return true;
  });
  EXPECT_EQ(done, threads);
  EXPECT_LE(pool.open_connections(), 10u);
  // 24 * 40 = 960 tokens in memory, 24 * 10 = 240 on file.
  EXPECT_EQ(count_active_access_tokens(pool, user, now), threads * per_thread);
}

INSTANTIATE_TEST_SUITE_P(Targets, DbConcurrency,
                         testing::Values(Target{"memory", 100}, Target{"file", 30}),
                         [](const testing::TestParamInfo<Target>& target) { return target.param.name; });

TEST(DbPoolWaiters, AreServedInArrivalOrder) {
  PoolOptions options;
  options.max_connections = 1;
  const Pool pool(parse_url(":memory:"), options);
  std::optional<PooledConnection> held(pool.acquire());
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 5; ++i) {
    threads.emplace_back([&, i] {
      PooledConnection connection = pool.acquire();
      // The push happens while the only connection is still held, so the next waiter cannot record
      // itself first and `order` matches the order of service.
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // The next caller starts only once this one is queued.
    while (pool.waiting_callers() != static_cast<std::size_t>(i + 1)) {
      std::this_thread::sleep_for(1ms);
    }
  }
  // Hands back the single connection, which lets the five queued threads proceed one by one.
  held.reset();
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DbPoolWaiters, TwoPoolsOnOneFileSerialiseTheirWriters) {
  // The running service and an operator command each have their own pool on the same file.
  test_support::TempDir temp;
  const std::string url = "sqlite://" + (temp.path() / "shared.db").string();
  const Pool service = open(url);
  const Pool command = open(url);
  const int done = race(16, [&](int t) {
    const Pool& pool = t % 2 == 0 ? service : command;
    for (int i = 0; i < 25; ++i) {
      add_allowlist_entry(pool, "e" + std::to_string(t) + "-" + std::to_string(i), std::nullopt);
      // Threads 1, 5, 9 and 13 purge at every fifth entry. They are odd, so all purges go through
      // `command` while `service` is writing too.
      if (t % 4 == 1 && i % 5 == 0) {
        (void)purge_derived_credentials(pool);
      }
    }
    return true;
  });
  EXPECT_EQ(done, 16);
  // Read through one pool, the list must hold the entries written through both, 16 * 25 = 400,
  // untouched by the purges.
  EXPECT_EQ(list_allowlist(service).size(), 16u * 25u);
}

}  // namespace
}  // namespace vexil_mcp::db
