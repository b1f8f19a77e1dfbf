// Per-user clients: refresh before expiry, one Hub refresh per user per expiry under concurrent
// calls, the forced refresh after a refusal, the classified refresh failures and the scope diagnosis.
#include "platform/json_codec.hpp"
#include "vexil_mcp/web/user_clients.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "db_fixture.hpp"
#include "log_capture.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "platform/json_record.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/session.hpp"

namespace {

using platform::SecretString;
using vexil_mcp::ErrorData;
using vexil_mcp::crypto::Crypto;
using vexil_mcp::crypto::decode_key;
using vexil_mcp::server::ClientHandle;
using vexil_mcp::server::NoRetry;
using vexil_mcp::server::Reauth;
using vexil_mcp::web::oauth_hub::HubClient;
using vexil_mcp::web::oauth_hub::HubOAuthConfig;
using vexil_mcp::web::oauth_hub::HubRefreshError;
using vexil_mcp::web::oauth_hub::HubRefreshFailure;
using vexil_mcp::web::oauth_hub::HubTokens;
using vexil_mcp::web::user_clients::store_hub_tokens;
using vexil_mcp::web::user_clients::UserClients;
namespace db = vexil_mcp::db;

// The clock handed to UserClients always returns this value. Expiry times in the tests are offsets
// from it, so no test has to wait for a token to age.
constexpr std::int64_t k_now = 1'700'000'000;
constexpr const char* k_key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string k_expired_text =
    "Your YouTrack session has expired. Sign in again at https://mcp.test/authorize to reconnect.";

// The audience is inserted as raw JSON, so callers can pass an array or a quoted string; a JWT may
// carry either. The signature is a fixed word, which is enough because the tests only need the
// audience read.
std::string jwt_with_audience(const std::string& audience_json) {
  using vexil_mcp::web::session::base64url_encode;
  return base64url_encode(R"({"alg":"none"})") + "." + base64url_encode(R"({"aud":)" + audience_json + "}") + ".sig";
}

// A Hub that counts redemptions and answers with a scripted outcome; each grant carries a fresh
// access token and refresh token (rotation), valid for an hour.
struct CountingHub {
  // Rises once a call has passed the gate and the delay, and also for a call that is then refused.
  // With entered, which rises on arrival, a test can tell a call still waiting at Hub from one
  // that was answered.
  std::atomic<int> redeemed{0};
  // While set, every redemption fails with this kind.
  std::optional<HubRefreshFailure> refuse;
  bool send_refresh_token = true;
  std::optional<std::string> audience_json;  // issue JWT-shaped access tokens with this audience
  // Keeps a refresh open for a moment, so that calls released together overlap with it.
  std::chrono::milliseconds delay{20};
  std::mutex mutex;
  // Written under the mutex; the test that reads it does so without the lock, after joining its
  // threads.
  std::vector<std::string> presented;
  std::atomic<int> entered{0};
  std::optional<std::shared_future<void>> gate;  // when set, Hub answers only once it is ready

  HubTokens redeem(const SecretString& refresh_token) {
    ++entered;
    if (gate) {
      // Waiting on a shared future does not use it up, so any number of calls can be held at the
      // same gate.
      gate->wait();
    }
    std::this_thread::sleep_for(delay);
    {
      const std::lock_guard<std::mutex> guard(mutex);
      presented.emplace_back(refresh_token.reveal());
    }
    // The running number names the tokens, so the first redemption hands out access-1 and
    // refresh-1. Tests read from the stored name which refresh wrote the row.
    const int n = ++redeemed;
    if (refuse) {
      throw HubRefreshError(*refuse, "refused by the test Hub", "detail");
    }
    HubTokens tokens;
    tokens.access_token = SecretString(audience_json ? jwt_with_audience(*audience_json) : "access-" + std::to_string(n));
    if (send_refresh_token) {
      tokens.refresh_token = SecretString("refresh-" + std::to_string(n));
    }
    // An hour past the fixed clock, so a refreshed token is not due again within a test.
    tokens.expires_at = k_now + 3600;
    tokens.scope = "0-0-0-0-0 yt offline_access";
    return tokens;
  }
};

class UserClientsTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so each starts with an empty in-memory database and
  // counters at zero.
  db::Pool pool = db::open(":memory:");
  std::shared_ptr<const Crypto> crypto = std::make_shared<const Crypto>(decode_key(k_key, "K", "master"));
  std::shared_ptr<const HubClient> hub = std::make_shared<const HubClient>(config());
  CountingHub counting;

  static HubOAuthConfig config() {
    HubOAuthConfig c;
    // Refreshes do not go to this issuer, because the clients get the redeem function below in
    // place of a real exchange.
    c.issuer = "http://127.0.0.1:9/hub";
    c.client_id = "mcp";
    c.public_base_url = "https://mcp.test//";
    c.scopes = {"0-0-0-0-0", "yt", "offline_access"};
    return c;
  }

  UserClients::Options options(std::optional<std::string> service_id) const {
    UserClients::Options o;
    o.youtrack_base_url = "https://yt.test";
    o.youtrack_service_id = std::move(service_id);
    o.clock = [] { return k_now; };
    return o;
  }
  UserClients::Redeem redeem() {
    // The function refers to the fixture's counting Hub, so the clients built with it must not
    // outlive the fixture.
    return [this](const SecretString& refresh_token) { return counting.redeem(refresh_token); };
  }
  UserClients make(std::optional<std::string> service_id = std::nullopt) {
    return UserClients(pool, crypto, hub, options(std::move(service_id)), redeem());
  }
  // For the tests that hand the clients to a ClientSource, which takes shared ownership.
  std::shared_ptr<UserClients> make_shared(std::optional<std::string> service_id = std::nullopt) {
    return std::make_shared<UserClients>(pool, crypto, hub, options(std::move(service_id)), redeem());
  }

  // Creates a user and stores the grant through store_hub_tokens, so the row is encrypted just as
  // the code under test will read it. Without an expiry the token is never due ahead of time, and
  // without a refresh token it cannot be renewed. Loops pass a new hub_id for each case, so that
  // no case meets a row left by an earlier one.
  std::int64_t user(const std::string& hub_id, std::optional<std::int64_t> expires_at,
                    const std::string& access = "stored-access", std::optional<std::string> refresh = "stored-refresh") {
    const std::int64_t id = db::upsert_user(pool, hub_id, hub_id, std::nullopt, std::nullopt, false).id;
    HubTokens tokens;
    tokens.access_token = SecretString(access);
    if (refresh) {
      tokens.refresh_token = SecretString(*refresh);
    }
    tokens.expires_at = expires_at;
    store_hub_tokens(pool, *crypto, id, tokens);
    return id;
  }

  std::string stored_access(std::int64_t id) {
    const std::optional<db::HubToken> row = db::get_hub_token(pool, id);
    return row ? std::string(crypto->decrypt(row->access_token_enc).reveal()) : "<none>";
  }
  // The marker covers both a missing row and a row without a refresh token.
  std::string stored_refresh(std::int64_t id) {
    const std::optional<db::HubToken> row = db::get_hub_token(pool, id);
    if (!row || !row->refresh_token_enc) {
      return "<none>";
    }
    return std::string(crypto->decrypt(*row->refresh_token_enc).reveal());
  }
};

TEST_F(UserClientsTest, RefreshesOnlyWhenTheTokenExpiresWithinThirtySeconds) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires_at;
    int refreshes;
  };
  // The limit is inclusive: 31 seconds left is used as stored, 30 is refreshed.
  const std::vector<Case> cases = {
      {"no expiry is never refreshed ahead", std::nullopt, 0},
      {"31 seconds left is used as stored", k_now + 31, 0},
      {"exactly 30 seconds left is refreshed", k_now + 30, 1},
      {"already expired is refreshed", k_now - 100, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter runs on across the cases, so each one is judged by the difference.
    const int before = counting.redeemed;
    const std::int64_t id = user("hub-" + std::to_string(++n), c.expires_at);
    const UserClients clients = make();
    const auto resolved = clients.client_for_user(id);
    ASSERT_TRUE(std::holds_alternative<ClientHandle>(resolved));
    EXPECT_EQ(counting.redeemed - before, c.refreshes);
    // The total count gives the expected name: the third case is the first to refresh and stores
    // access-1, the fourth stores access-2.
    EXPECT_EQ(stored_access(id), c.refreshes == 0 ? "stored-access" : "access-" + std::to_string(counting.redeemed));
  }
}

TEST_F(UserClientsTest, ConcurrentCallsOfOneUserCostOneRefreshPerExpiry) {
  constexpr int k_users = 5;
  constexpr int k_calls_per_user = 12;
  std::vector<std::int64_t> ids;
  for (int u = 0; u < k_users; ++u) {
    // Five seconds left makes every user's token due while it is still valid.
    ids.push_back(user("hub-c" + std::to_string(u), k_now + 5));
  }
  const UserClients clients = make();
  // Must equal the number of threads, 5 times 12 = 60; with fewer arrivals they would all wait
  // forever.
  std::barrier start(k_users * k_calls_per_user);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const std::int64_t id : ids) {
    for (int i = 0; i < k_calls_per_user; ++i) {
      // The id is captured by value because the loop variable is gone before the thread may read
      // it. The rest is captured by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, id] {
        start.arrive_and_wait();
        if (!std::holds_alternative<ClientHandle>(clients.client_for_user(id))) {
          ++failures;
        }
      });
    }
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counting.redeemed, k_users);
  // Each user's stored refresh token was presented once: no rotated token was reused.
  std::map<std::string, int> seen;
  for (const std::string& presented : counting.presented) {
    ++seen[presented];
  }
  // All users were stored with the same refresh text. Five redemptions in total and five of this
  // text leave no room for a rotated one.
  EXPECT_EQ(seen["stored-refresh"], k_users);
}

// While one call is at Hub, another call of the same user waits only if its stored token is
// unusable; a token that is due but not expired serves it at once. Either way Hub sees one refresh.
TEST_F(UserClientsTest, CallsDuringARefreshWaitOnlyForAnExpiredToken) {
  struct Case {
    const char* name;
    std::int64_t expires_at;
    bool waits;
  };
  // The border lies at zero seconds left: with one second to go the stored token still serves the
  // second call, at zero that call has to wait.
  const std::vector<Case> cases = {
      {"due, still valid for 10 s", k_now + 10, false},
      {"due, valid for its last second", k_now + 1, false},
      {"expiring now", k_now, true},
      {"expired", k_now - 5, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> hub_answers;
    // Each case needs a new gate, since a promise can be fulfilled only once. Resetting the
    // counters makes every case end with access-1.
    counting.gate = hub_answers.get_future().share();
    counting.entered = 0;
    counting.redeemed = 0;
    const std::int64_t id = user("hub-w" + std::to_string(++n), c.expires_at);
    const UserClients clients = make();
    auto resolves = [&] { return std::holds_alternative<ClientHandle>(clients.client_for_user(id)); };
    std::future<bool> refreshing = std::async(std::launch::async, resolves);
    // Goes on only when the first call is inside redeem and held at the gate, so the second call
    // is sure to meet a refresh in progress.
    while (counting.entered == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::future<bool> other = std::async(std::launch::async, resolves);
    // Still being blocked after 100 ms is taken as waiting. A call that should return at once gets
    // up to five seconds, so a slow machine does not fail the test.
    const std::future_status status = other.wait_for(std::chrono::milliseconds(c.waits ? 100 : 5000));
    // The checks up to the release must not end the test early. Returning here would destroy the
    // async futures, whose destructors wait for calls still held at the gate, before the promise
    // that could free them.
    EXPECT_EQ(status, c.waits ? std::future_status::timeout : std::future_status::ready);
    if (!c.waits && status == std::future_status::ready) {
      EXPECT_EQ(counting.redeemed, 0) << "answered before Hub did";
    }
    // Has to come before the two get calls, because the refresh, and any call waiting for it,
    // cannot finish until the gate opens.
    hub_answers.set_value();
    EXPECT_TRUE(refreshing.get());
    EXPECT_TRUE(other.get());
    // The second call never went to Hub itself, whether it waited or was served from the stored
    // token.
    EXPECT_EQ(counting.entered, 1);
    EXPECT_EQ(stored_access(id), "access-1");
  }
  counting.gate.reset();
}

TEST_F(UserClientsTest, ConcurrentRefusalsOfOneTokenForceOneRefresh) {
  // Without an expiry the token is never due, so only the forced refresh can reach Hub.
  const std::int64_t id = user("hub-r", std::nullopt);
  const UserClients clients = make();
  constexpr int k_calls = 10;
  std::barrier start(k_calls);
  std::atomic<int> retried{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < k_calls; ++i) {
    threads.emplace_back([&] {
      // Releases all calls together, and the Hub's delay keeps the first refresh open while the
      // others arrive. A refusal reported after that refresh would count as a new one, as the last
      // step shows.
      start.arrive_and_wait();
      if (std::holds_alternative<ClientHandle>(clients.reauth(id))) {
        ++retried;
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(retried, k_calls);
  EXPECT_EQ(counting.redeemed, 1);
  EXPECT_EQ(stored_access(id), "access-1");
  // A later refusal of the refreshed token forces a new refresh.
  ASSERT_TRUE(std::holds_alternative<ClientHandle>(clients.reauth(id)));
  EXPECT_EQ(counting.redeemed, 2);
  EXPECT_EQ(stored_refresh(id), "refresh-2");
}

TEST_F(UserClientsTest, RefreshFailuresAreClassifiedAndOnlyADeadGrantIsDeleted) {
  struct Case {
    const char* name;
    HubRefreshFailure kind;
    bool row_kept;
  };
  // Only an invalid grant means that the stored tokens can never work again, so only then is the
  // row deleted. A client or transient failure keeps it, and a later call can try again with the
  // same refresh token.
  const std::vector<Case> cases = {
      {"invalid grant", HubRefreshFailure::InvalidGrant, false},
      {"invalid client", HubRefreshFailure::InvalidClient, true},
      {"transient", HubRefreshFailure::Transient, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counting.refuse = c.kind;
    const std::int64_t id = user("hub-f" + std::to_string(++n), k_now);
    // Created inside the loop, so the counts below belong to one case.
    test_support::LogCapture logs("debug");
    const auto resolved = make().client_for_user(id);
    ASSERT_TRUE(std::holds_alternative<ErrorData>(resolved));
    EXPECT_EQ(std::get<ErrorData>(resolved).code, -32603);
    // The caller sees the first text of the Hub error; its second text, "detail", is not part of
    // the message.
    EXPECT_EQ(std::get<ErrorData>(resolved).message, "refused by the test Hub");
    EXPECT_EQ(db::get_hub_token(pool, id).has_value(), c.row_kept);
    EXPECT_EQ(logs.count("Hub token refresh failed"), 1U);
    EXPECT_EQ(logs.count("stored-refresh"), 0U);
  }
}

TEST_F(UserClientsTest, ResolutionFailuresAnswerTheCallerWithoutSecrets) {
  const UserClients clients = make();
  // No stored grant: the sign-in-again text, with the base URL's trailing slashes dropped.
  const std::int64_t nobody = db::upsert_user(pool, "hub-none", "none", std::nullopt, std::nullopt, false).id;
  auto resolved = clients.client_for_user(nobody);
  ASSERT_TRUE(std::holds_alternative<ErrorData>(resolved));
  EXPECT_EQ(std::get<ErrorData>(resolved).message, k_expired_text);
  // With no row there is no refresh token to present, so Hub is not asked.
  EXPECT_EQ(counting.redeemed, 0);

  // Due, but nothing to refresh with: a plain resolution error, the row stays.
  const std::int64_t bare = user("hub-bare", k_now, "stored-access", std::nullopt);
  resolved = clients.client_for_user(bare);
  ASSERT_TRUE(std::holds_alternative<ErrorData>(resolved));
  EXPECT_EQ(std::get<ErrorData>(resolved).message,
            "resolving user client: stored Hub token has no refresh token to refresh with");
  // Hub has not declared the grant dead, so unlike an invalid grant this failure deletes nothing.
  EXPECT_TRUE(db::get_hub_token(pool, bare).has_value());

  // A forced refresh that fails for a reason other than Hub's answer keeps the refusal.
  const Reauth reauth = clients.reauth(bare);
  EXPECT_TRUE(std::holds_alternative<NoRetry>(reauth));
  // Hub's refusal replaces it.
  counting.refuse = HubRefreshFailure::InvalidGrant;
  // No expiry here, so it is reauth that makes the refresh happen, not a due token.
  const std::int64_t dead = user("hub-dead", std::nullopt);
  const Reauth refused = clients.reauth(dead);
  ASSERT_TRUE(std::holds_alternative<ErrorData>(refused));
  EXPECT_EQ(std::get<ErrorData>(refused).message, "refused by the test Hub");
}

TEST_F(UserClientsTest, AGrantWithoutANewRefreshTokenKeepsTheOldOne) {
  // Hub may answer with an access token alone. Storing that must not wipe the old refresh token,
  // or the next expiry would force a new sign-in.
  counting.send_refresh_token = false;
  const std::int64_t id = user("hub-k", k_now);
  ASSERT_TRUE(std::holds_alternative<ClientHandle>(make().client_for_user(id)));
  EXPECT_EQ(stored_access(id), "access-1");
  EXPECT_EQ(stored_refresh(id), "stored-refresh");
  const std::optional<db::HubToken> row = db::get_hub_token(pool, id);
  ASSERT_TRUE(row);
  // The expiry comes from the new grant even though the refresh token was kept.
  EXPECT_EQ(row->expires_at, k_now + 3600);
}

TEST_F(UserClientsTest, ScopeDiagnosisNamesTheMissingServiceOnlyWhenTheAudienceLacksIt) {
  struct Case {
    const char* name;
    std::optional<std::string> service_id;
    std::string access;
    bool diagnosed;
  };
  // A diagnosis needs a known service id and a readable audience that lacks it. The audience may
  // be a list or a single text; when the id is unknown or the token is opaque, nothing can be
  // concluded and there is no diagnosis.
  const std::vector<Case> cases = {
      {"audience lacks the service", "yt-svc", jwt_with_audience(R"(["0-0-0-0-0"])"), true},
      {"audience text lacks the service", "yt-svc", jwt_with_audience(R"("mcp")"), true},
      {"audience names the service", "yt-svc", jwt_with_audience(R"(["0-0-0-0-0","yt-svc"])"), false},
      {"service id unknown", std::nullopt, jwt_with_audience(R"(["0-0-0-0-0"])"), false},
      {"token is not a JWT", "yt-svc", "opaque-token", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = user("hub-s" + std::to_string(++n), std::nullopt, c.access);
    const std::optional<ErrorData> diagnosis = make(c.service_id).scope_diagnosis(id);
    // Ends the test on a mismatch, because the diagnosis is dereferenced below.
    ASSERT_EQ(diagnosis.has_value(), c.diagnosed);
    if (c.diagnosed) {
      EXPECT_EQ(diagnosis->code, -32603);
      // The suggested value is built from the configured scopes: in "0-0-0-0-0 yt offline_access"
      // the entry yt gives way to the service id yt-svc, and the others keep their places.
      EXPECT_EQ(diagnosis->message,
                "YouTrack rejected this server's token because the Hub scope is missing YouTrack's service id "
                "(expected \"yt-svc\"). No sign-in or retry can fix it: the operator must set "
                "VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 yt-svc offline_access\" and restart the service. See "
                "docs/deployment.md.");
    }
  }
  // A user id without a stored token gives no diagnosis and no error.
  EXPECT_FALSE(make("yt-svc").scope_diagnosis(9999).has_value());
}

// The whole per-user path of a tool call with the service's own source: YouTrack keeps refusing,
// one forced refresh and one retry, then the diagnosis replaces the refusal.
TEST_F(UserClientsTest, APersistingRefusalEndsInTheScopeDiagnosisAfterOneRetry) {
  using vexil_mcp::server::VexilMcpServer;
  const std::int64_t id = user("hub-p", std::nullopt, jwt_with_audience(R"(["0-0-0-0-0"])"));
  // The refreshed token lacks the service as well, so the forced refresh cannot cure the refusal
  // and the diagnosis still applies afterwards.
  counting.audience_json = R"(["0-0-0-0-0"])";
  auto clients = make_shared("yt-svc");
  const VexilMcpServer server(vexil_mcp::server::ClientSource::per_user(clients), VexilMcpServer::tool_router());
  auto parts = std::make_shared<platform::mcp::HttpRequestParts>();
  // The principal's id selects whose stored grant the server uses for the call.
  parts->principal = platform::mcp::Principal{id, "c", ""};
  const platform::mcp::RequestContext context{nullptr, parts, nullptr};
  int runs = 0;
  // The tool body counts its runs and reports a 401 each time. The refusal is carried by the
  // message text, as the code -32603 is the general internal error.
  const vexil_mcp::ToolResult result =
      server.run_tool("get_issue", context, "", [&](const vexil_mcp::server::Client&) -> vexil_mcp::ToolResult {
        ++runs;
        return ErrorData{-32603, "HTTP 401 from https://yt.test/api/issues/A-1: Unauthorized", std::nullopt};
      });
  // One run with the stored token and one after the forced refresh; the second refusal must not
  // start another round.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(counting.redeemed, 1);
  ASSERT_TRUE(result.is_error());
  EXPECT_TRUE(result.error().message.starts_with("YouTrack rejected this server's token because the Hub scope"));
}

TEST_F(UserClientsTest, UploadsOverHttpCarryTheirBytesNeverAServerPath) {
  using vexil_mcp::server::VexilMcpServer;
  const std::int64_t id = user("hub-u", std::nullopt);
  const VexilMcpServer server(vexil_mcp::server::ClientSource::per_user(make_shared()),
                              VexilMcpServer::tool_router());
  auto parts = std::make_shared<platform::mcp::HttpRequestParts>();
  parts->principal = platform::mcp::Principal{id, "c", ""};
  const platform::mcp::RequestContext context{nullptr, parts, nullptr};
  auto document = std::make_shared<platform::json::Document>(platform::json::Document::parse(
      R"({"arguments":{"issue_id":"A-1","file_path":"/etc/passwd"}})"));
  platform::mcp::ToolCall call;
  call.name = "add_issue_attachment";
  // The pointer leads into the parsed document, so the call also shares ownership of that document
  // on the next line.
  call.arguments = &*document->root().find("arguments");
  call.document = document;
  const vexil_mcp::ToolResult result = server.call_tool(call, context);
  ASSERT_TRUE(result.is_error());
  // -32602 is JSON-RPC's code for invalid parameters: the argument itself is refused, and the
  // message tells the caller to send the bytes in content instead.
  EXPECT_EQ(result.error().code, -32602);
  EXPECT_EQ(result.error().message,
            "file_path is not accepted by this server: send the file's bytes base64-encoded in `content`");
}

}  // namespace
