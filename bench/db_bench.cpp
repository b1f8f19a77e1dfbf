// The state database on the per-request path of the HTTP service.
//
// Bearer lookup: SHA-256 of the presented token and the live-token query joined with its user
// (get_valid_access_token_with_user), as the bearer check does for every MCP request, on a file database holding 100,000 access tokens, from
// 1 and 8 threads sharing one pool. The floor is the same hash and one joined query through the
// bare SQLite C API: one prepared statement on one connection, one thread. Budget: median lookup
// under 100 µs at 8 threads and within 1.5x of the floor at 1 thread (compare the medians of the
// repetitions).
//
// Token issue: spending an authorization code and storing the new access and refresh tokens (the
// writes of one successful token request), each commit on the file, reported as items per second.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace {

namespace db = vexil_mcp::db;
constexpr int k_tokens = 100'000;
constexpr std::int64_t k_expiry = 4'000'000'000;

std::string token_text(int i) { return "bench-token-" + std::to_string(i); }

using Clock = std::chrono::steady_clock;

// The median of one thread's lookup times, in µs; averaged over the threads in the report.
void report_median(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) {
    return;
  }
  std::nth_element(micros.begin(), micros.begin() + static_cast<std::ptrdiff_t>(micros.size() / 2), micros.end());
  state.counters["median_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
}

// One database per process, filled once: 100 users, one client, 100,000 live access tokens.
struct Fixture {
  std::filesystem::path dir;
  std::string path;
  db::Pool pool;

  static Fixture& get() {
    static Fixture fixture;
    return fixture;
  }

 private:
  Fixture()
      : dir(std::filesystem::temp_directory_path() / ("vexil-db-bench-" + std::to_string(::getpid()))),
        path((dir / "state.db").string()),
        pool(db::open("sqlite://" + path)) {
    db::insert_oauth_client(pool, "client", std::nullopt, "[]", std::nullopt, std::nullopt);
    for (int u = 0; u < 100; ++u) {
      db::upsert_user(pool, "hub-" + std::to_string(u), "login" + std::to_string(u), std::nullopt, std::nullopt, false);
    }
    // One transaction for the bulk load; the benchmark is about reads.
    db::PooledConnection connection = pool.acquire();
    db::Transaction transaction(*connection);
    for (int i = 0; i < k_tokens; ++i) {
      db::Query insert = connection->prepare(
          "INSERT INTO access_tokens (token_hash, client_id, user_id, scope, expires_at, revoked) "
          "VALUES (?, 'client', ?, NULL, ?, 0)");
      insert.bind_all(vexil_mcp::crypto::sha256_hex(token_text(i)), static_cast<std::int64_t>(i % 100 + 1), k_expiry);
      insert.execute();
    }
    transaction.commit();
  }

 public:
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void BM_BearerLookup(benchmark::State& state) {
  Fixture& fixture = Fixture::get();
  const std::int64_t now = db::now_unix();
  int i = static_cast<int>(state.thread_index()) * 7919;
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    const std::string hash = vexil_mcp::crypto::sha256_hex(token_text(i % k_tokens));
    const std::optional<db::TokenOwner> found = db::get_valid_access_token_with_user(fixture.pool, hash, now);
    if (!found || !found->user) {
      state.SkipWithError("token not found");
      break;
    }
    benchmark::DoNotOptimize(found);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    i += 7;
  }
  state.SetItemsProcessed(state.iterations());
  report_median(state, micros);
}
BENCHMARK(BM_BearerLookup)->Threads(1)->Threads(8)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_BearerLookupFloor(benchmark::State& state) {
  Fixture& fixture = Fixture::get();
  sqlite3* handle = nullptr;
  sqlite3_open_v2(fixture.path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(handle,
                     "SELECT t.token_hash, t.client_id, t.user_id, t.scope, t.expires_at, t.revoked, u.id, "
                     "u.hub_user_id, u.login, u.email, u.display_name, u.is_admin, u.status, u.created_at "
                     "FROM access_tokens t JOIN users u ON u.id = t.user_id "
                     "WHERE t.token_hash = ? AND t.revoked = 0 AND t.expires_at >= ?",
                     -1, &statement, nullptr);
  const std::int64_t now = db::now_unix();
  int i = 0;
  std::vector<double> micros;
  for (auto _ : state) {
    const Clock::time_point started = Clock::now();
    const std::string hash = vexil_mcp::crypto::sha256_hex(token_text(i % k_tokens));
    sqlite3_bind_text(statement, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(statement, 2, now);
    if (sqlite3_step(statement) != SQLITE_ROW) {
      state.SkipWithError("token not found");
      break;
    }
    std::string status(reinterpret_cast<const char*>(sqlite3_column_text(statement, 12)));
    benchmark::DoNotOptimize(status);
    sqlite3_reset(statement);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    i += 7;
  }
  report_median(state, micros);
  sqlite3_finalize(statement);
  sqlite3_close(handle);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BearerLookupFloor)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_CodeSpendAndTokenIssue(benchmark::State& state) {
  Fixture& fixture = Fixture::get();
  const std::int64_t now = db::now_unix();
  static int round = 0;
  std::vector<std::string> codes;
  std::size_t next = 0;
  for (auto _ : state) {
    if (next == codes.size()) {
      state.PauseTiming();
      codes.clear();
      next = 0;
      for (int k = 0; k < 50; ++k) {
        codes.push_back("code-" + std::to_string(round) + "-" + std::to_string(k));
        db::insert_authorization_code(fixture.pool, codes.back(), "client", 1, "r", std::nullopt, std::nullopt,
                                      now + 600);
      }
      ++round;
      state.ResumeTiming();
    }
    const std::string& code = codes[next++];
    if (!db::consume_authorization_code(fixture.pool, code, now)) {
      state.SkipWithError("code not spent");
      break;
    }
    db::insert_access_token(fixture.pool, "issued-a-" + code, "client", 1, std::nullopt, now + 3600);
    db::insert_refresh_token(fixture.pool, "issued-r-" + code, "client", 1, now + 2'592'000, std::nullopt);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CodeSpendAndTokenIssue)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
