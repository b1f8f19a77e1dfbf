// Per-user clients of the HTTP service: what resolving a tool call's client from the caller's
// stored Hub token adds to every call, and how many Hub refreshes an expiry costs.
//
// 50 users, each with a sealed Hub grant in a file database. Resolve: client_for_user for a
// rotating user from 1 and 8 threads while every token is fresh; the floor is the work that cannot
// be avoided (read the row, open the sealed token) on one thread. Budget: p50 under 1 ms. Expiry
// wave: every token expires at once and 8 threads call for all users concurrently (10 calls per
// user); the counter refreshes_per_user must be exactly 1 (the Hub redemption is a counting stand-in
// that takes 2 ms, as a nearby Hub would).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/user_clients.hpp"

namespace {

namespace db = vexil_mcp::db;
using vexil_mcp::web::oauth_hub::HubTokens;
using vexil_mcp::web::user_clients::UserClients;
using Clock = std::chrono::steady_clock;

constexpr int k_users = 50;
constexpr std::int64_t k_now = 1'700'000'000;

struct Fixture {
  std::filesystem::path dir;
  db::Pool pool;
  std::shared_ptr<const vexil_mcp::crypto::Crypto> crypto;
  std::shared_ptr<const vexil_mcp::web::oauth_hub::HubClient> hub;
  std::vector<std::int64_t> users;
  std::atomic<int> redeemed{0};
  std::shared_ptr<UserClients> clients;

  static std::filesystem::path make_dir() {
    std::filesystem::path d =
        std::filesystem::temp_directory_path() / ("vexil-user-clients-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }

  Fixture()
      : dir(make_dir()),
        pool(db::open("sqlite://" + (dir / "state.db").string())),
        crypto(std::make_shared<const vexil_mcp::crypto::Crypto>(vexil_mcp::crypto::decode_key(
            "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "K", "master"))) {
    vexil_mcp::web::oauth_hub::HubOAuthConfig config;
    config.issuer = "http://127.0.0.1:9/hub";
    config.client_id = "bench";
    config.public_base_url = "https://mcp.bench";
    config.scopes = {"0-0-0-0-0", "yt", "offline_access"};
    hub = std::make_shared<const vexil_mcp::web::oauth_hub::HubClient>(config);
    for (int i = 0; i < k_users; ++i) {
      users.push_back(db::upsert_user(pool, "hub-" + std::to_string(i), "u" + std::to_string(i), std::nullopt,
                                      std::nullopt, false)
                          .id);
    }
    store_all(k_now + 3600);
    UserClients::Options options;
    options.youtrack_base_url = "https://yt.bench";
    options.clock = [] { return k_now; };
    clients = std::make_shared<UserClients>(pool, crypto, hub, options,
                                            [this](const platform::SecretString&) {
                                              std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                              const int n = ++redeemed;
                                              HubTokens tokens;
                                              tokens.access_token = platform::SecretString("fresh-" + std::to_string(n));
                                              tokens.refresh_token = platform::SecretString("r-" + std::to_string(n));
                                              tokens.expires_at = k_now + 3600;
                                              return tokens;
                                            });
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  void store_all(std::int64_t expires_at) {
    for (const std::int64_t id : users) {
      HubTokens tokens;
      tokens.access_token = platform::SecretString(std::string(900, 'a'));  // a JWT's size
      tokens.refresh_token = platform::SecretString("refresh");
      tokens.expires_at = expires_at;
      vexil_mcp::web::user_clients::store_hub_tokens(pool, *crypto, id, tokens);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) {
    return;
  }
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = benchmark::Counter(micros[micros.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(micros[micros.size() * 99 / 100], benchmark::Counter::kAvgThreads);
}

void BM_ResolveFresh(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> micros;
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto resolved = f.clients->client_for_user(f.users[i++ % f.users.size()]);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(resolved);
  }
  report(state, micros);
}
BENCHMARK(BM_ResolveFresh)->Threads(1)->Threads(8)->UseRealTime();

void BM_ResolveFloor(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<double> micros;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const std::optional<db::HubToken> row = db::get_hub_token(f.pool, f.users[i++ % f.users.size()]);
    platform::SecretString token = f.crypto->decrypt(row->access_token_enc);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    benchmark::DoNotOptimize(token);
  }
  report(state, micros);
}
BENCHMARK(BM_ResolveFloor)->UseRealTime();

void BM_ExpiryWave(benchmark::State& state) {
  Fixture& f = fixture();
  constexpr int k_threads = 8;
  constexpr int k_calls_per_user = 10;
  int waves = 0;
  int refreshes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.store_all(k_now + 5);  // due: within 30 seconds
    const int before = f.redeemed;
    state.ResumeTiming();
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&] {
        for (int n = next++; n < k_users * k_calls_per_user; n = next++) {
          benchmark::DoNotOptimize(f.clients->client_for_user(f.users[static_cast<std::size_t>(n % k_users)]));
        }
      });
    }
    for (std::thread& t : threads) {
      t.join();
    }
    refreshes += f.redeemed - before;
    ++waves;
  }
  state.counters["refreshes_per_user"] = static_cast<double>(refreshes) / (waves * k_users);
}
BENCHMARK(BM_ExpiryWave)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
