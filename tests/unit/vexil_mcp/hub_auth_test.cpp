#include "vexil_mcp/hub_auth.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db_fixture.hpp"
#include "scripted_server.hpp"
#include "temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using platform::SecretString;
using test_support::Reply;
using test_support::ScriptedServer;
using vexil_mcp::crypto::Crypto;
using vexil_mcp::crypto::decode_key;
using vexil_mcp::crypto::generate_key;
using vexil_mcp::web::oauth_hub::HubClient;
using vexil_mcp::web::oauth_hub::HubOAuthConfig;
namespace db = vexil_mcp::db;
namespace ha = vexil_mcp::hub_auth;

const std::string k_expired = "Your YouTrack session has expired. Sign in again at https://mcp.test/authorize to reconnect.";
const std::string k_transient =
    "Could not renew your YouTrack session: YouTrack Hub did not answer the refresh. This is usually temporary; "
    "try again in a moment.";

HubClient client_for(const ScriptedServer& hub) {
  HubOAuthConfig config;
  config.issuer = hub.base_url() + "/hub";
  config.client_id = "mcp-client";
  config.public_base_url = "https://mcp.test/";
  config.scopes = {"0-0-0-0-0", "yt", "offline_access"};
  config.client_secret = SecretString("client-secret");
  return HubClient(config, HubClient::Limits{2'000ms, 2'000ms});
}

struct Fixture {
  db::Pool pool = db::open("sqlite::memory:");
  Crypto crypto{decode_key(generate_key().reveal(), "VEXIL_MCP_MASTER_KEY", "master")};
  ScriptedServer hub;

  std::int64_t user(const std::string& hub_id, std::optional<std::string> login, std::optional<std::string> email = {}) {
    return db::upsert_user(pool, hub_id, login, email, std::nullopt, false).id;
  }
  void grant(std::int64_t user_id, std::optional<std::string> refresh = "rt-old") {
    std::optional<std::vector<unsigned char>> sealed;
    if (refresh) {
      sealed = crypto.encrypt(*refresh);
    }
    db::upsert_hub_token(pool, user_id, crypto.encrypt("at-old"), sealed, 100, "yt");
  }
  std::optional<std::string> stored_refresh(std::int64_t user_id) {
    const std::optional<db::HubToken> row = db::get_hub_token(pool, user_id);
    if (!row || !row->refresh_token_enc) {
      return std::nullopt;
    }
    return std::string(crypto.decrypt(*row->refresh_token_enc).reveal());
  }
  std::vector<ha::ReauthReport> reauth(std::optional<std::string> identifier) {
    return ha::reauth_with(pool, client_for(hub), crypto, identifier);
  }
};

// "label: kind[ message]" of each report, to compare whole runs at once.
std::vector<std::string> shown(const std::vector<ha::ReauthReport>& reports) {
  std::vector<std::string> out;
  for (const ha::ReauthReport& report : reports) {
    std::string kind = std::visit(
        [](const auto& outcome) -> std::string {
          using T = std::decay_t<decltype(outcome)>;
          if constexpr (std::is_same_v<T, ha::Refreshed>) {
            return "refreshed";
          } else if constexpr (std::is_same_v<T, ha::Cleared>) {
            return "cleared";
          } else if constexpr (std::is_same_v<T, ha::Failed>) {
            return "failed " + outcome.message;
          } else if constexpr (std::is_same_v<T, ha::NoStoredToken>) {
            return "no token";
          } else {
            return "no user";
          }
        },
        report.outcome);
    out.push_back(report.label + ": " + kind);
  }
  return out;
}

TEST(HubAuth, UserLabelPrefersLoginThenEmailThenHubId) {
  const struct {
    std::optional<std::string> login;
    std::optional<std::string> email;
    std::string label;
  } cases[] = {
      {"alice", "a@x", "alice"},
      {"", "a@x", ""},  // present but empty is still the login
      {std::nullopt, "a@x", "a@x"},
      {std::nullopt, std::nullopt, "hub-1"},
  };
  for (const auto& c : cases) {
    db::User user;
    user.hub_user_id = "hub-1";
    user.login = c.login;
    user.email = c.email;
    EXPECT_EQ(ha::user_label(user), c.label);
  }
}

TEST(HubAuth, UsersWithoutGrantsAndUnknownIdentifiersMakeNoRequest) {
  Fixture f;
  f.user("h-1", "alice", "alice@x");
  EXPECT_EQ(shown(f.reauth("nobody")), std::vector<std::string>{"nobody: no user"});
  EXPECT_EQ(shown(f.reauth("alice@x")), std::vector<std::string>{"alice: no token"});
  EXPECT_TRUE(f.reauth(std::nullopt).empty());
  EXPECT_EQ(f.hub.request_count(), 0u);
}

TEST(HubAuth, RefreshStoresTheNewGrantSealed) {
  Fixture f;
  const std::int64_t alice = f.user("h-1", "alice");
  f.grant(alice);
  f.hub.push(Reply::json(R"({"access_token":"at-new","token_type":"Bearer","expires_in":60,"refresh_token":"rt-new"})"));
  EXPECT_EQ(shown(f.reauth("h-1")), std::vector<std::string>{"alice: refreshed"});
  EXPECT_EQ(f.stored_refresh(alice), "rt-new");
  const db::HubToken row = *db::get_hub_token(f.pool, alice);
  EXPECT_EQ(f.crypto.decrypt(row.access_token_enc).reveal(), "at-new");
  EXPECT_EQ(row.scope, std::nullopt);  // Hub sent none: the old one does not survive
  ASSERT_EQ(f.hub.requests().size(), 1u);
  EXPECT_NE(f.hub.requests()[0].body.find("refresh_token=rt-old"), std::string::npos);
}

TEST(HubAuth, EachRefusalLeavesTheRowAsItsOutcomeSays) {
  const struct {
    const char* name;
    Reply reply;
    std::string outcome;
    bool row_stays;
  } cases[] = {
      {"invalid_grant", Reply::json(R"({"error":"invalid_grant"})", 400), "alice: cleared", false},
      {"server error", Reply{500, "<html>down</html>", {{"Content-Type", "text/html"}}}, "alice: failed " + k_transient,
       true},
      {"invalid_client", Reply::json(R"({"error":"invalid_client"})", 401), "", true},
  };
  for (const auto& c : cases) {
    Fixture f;
    const std::int64_t alice = f.user("h-1", "alice");
    f.grant(alice);
    f.hub.push(c.reply);
    const std::vector<std::string> got = shown(f.reauth("alice"));
    ASSERT_EQ(got.size(), 1u) << c.name;
    if (c.outcome.empty()) {
      EXPECT_NE(got[0].find("VEXIL_MCP_HUB_CLIENT_SECRET"), std::string::npos) << c.name << ": " << got[0];
    } else {
      EXPECT_EQ(got[0], c.outcome) << c.name;
    }
    EXPECT_EQ(db::get_hub_token(f.pool, alice).has_value(), c.row_stays) << c.name;
    if (c.row_stays) {
      EXPECT_EQ(f.stored_refresh(alice), "rt-old") << c.name;
    }
  }
}

TEST(HubAuth, ADeadGrantThatCannotBeDeletedIsAFailure) {
  Fixture f;
  const std::int64_t alice = f.user("h-1", "alice");
  f.grant(alice);
  db_test::exec(f.pool, "CREATE TRIGGER keep BEFORE DELETE ON hub_tokens BEGIN SELECT RAISE(ABORT, 'locked'); END;");
  f.hub.push(Reply::json(R"({"error":"invalid_grant"})", 400));
  const std::vector<std::string> got = shown(f.reauth("alice"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("alice: failed Hub rejected the refresh token, but clearing the dead row failed: "))
      << got[0];
  EXPECT_NE(got[0].find("locked"), std::string::npos) << got[0];
  EXPECT_TRUE(db::get_hub_token(f.pool, alice).has_value());
}

TEST(HubAuth, AGrantWithoutRefreshTokenFailsAndStays) {
  Fixture f;
  const std::int64_t alice = f.user("h-1", "alice");
  f.grant(alice, std::nullopt);
  EXPECT_EQ(shown(f.reauth("alice")),
            std::vector<std::string>{"alice: failed stored Hub token has no refresh token to refresh with"});
  EXPECT_TRUE(db::get_hub_token(f.pool, alice).has_value());
  EXPECT_EQ(f.hub.request_count(), 0u);
}

TEST(HubAuth, AllUsersNewestFirstWithEveryOutcomeKept) {
  Fixture f;
  const std::int64_t a = f.user("h-a", "alice");
  f.user("h-b", std::nullopt, "bob@x");  // no grant: left out
  const std::int64_t c = f.user("h-c", std::nullopt);
  f.grant(a);
  f.grant(c);
  db_test::exec(f.pool, "UPDATE users SET created_at = 10 WHERE hub_user_id = 'h-a';"
                        "UPDATE users SET created_at = 20 WHERE hub_user_id = 'h-c';");
  f.hub.push(Reply::json(R"({"error":"invalid_grant"})", 400));  // h-c, the newest
  f.hub.push(Reply{503, "{}"});                                  // alice
  EXPECT_EQ(shown(f.reauth(std::nullopt)),
            (std::vector<std::string>{"h-c: cleared", "alice: failed " + k_transient}));
}

TEST(HubAuth, ResetsAndPurge) {
  Fixture f;
  const std::int64_t alice = f.user("h-1", "alice", "alice@x");
  const std::int64_t bob = f.user("h-2", "bob");
  f.grant(alice);
  EXPECT_EQ(ha::reset_user(f.pool, "nobody"), ha::ResetOutcome::no_such_user);
  EXPECT_EQ(ha::reset_user(f.pool, "alice@x"), ha::ResetOutcome::cleared);
  EXPECT_EQ(ha::reset_user(f.pool, "alice"), ha::ResetOutcome::no_stored_token);
  f.grant(alice);
  f.grant(bob);
  EXPECT_EQ(ha::reset_all(f.pool), 2u);
  EXPECT_EQ(ha::reset_all(f.pool), 0u);

  test_support::TempDir dir;
  const std::string url = "sqlite://" + (dir.path() / "sub" / "state.db").string();
  {
    const db::Pool pool = db::open(url);
    const std::int64_t carol = db::upsert_user(pool, "h-3", "carol", std::nullopt, std::nullopt, false).id;
    db::upsert_hub_token(pool, carol, f.crypto.encrypt("at"), std::nullopt, std::nullopt, std::nullopt);
    db::add_allowlist_entry(pool, "carol", std::nullopt);
  }
  const db::PurgeCounts counts = ha::purge_derived_credentials(url);
  EXPECT_EQ(counts.hub_tokens, 1u);
  EXPECT_EQ(counts.access_tokens + counts.refresh_tokens + counts.authorization_codes, 0u);
  EXPECT_TRUE(db::is_allowlisted(db::open(url), "carol"));
}

}  // namespace
