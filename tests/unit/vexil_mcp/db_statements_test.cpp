/*
 * Runs the database statement functions against an in-memory SQLite pool and checks three things:
 * the values they return, the exact log events they emit, and the error chain they raise. The
 * first test is one long scenario whose cases share rows and depend on their order; the later
 * tests seed their own rows and look at single rules such as expiry limits, rollback and NULL
 * handling. Times are mostly passed in as arguments, so expiry is tested without waiting. Raw SQL
 * puts rows into states the tests need exactly, such as a fixed creation time, a wrong column type
 * or a trigger that refuses a statement.
 */
#include "vexil_mcp/db/statements.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "error_chain.hpp"
#include "log_capture.hpp"

namespace vexil_mcp::db {
namespace {

using test_support::error_chain;
using test_support::LogCapture;

// Each event as "LEVEL {fields}", the fields (message first) as compact JSON.
std::vector<std::string> events_of(const LogCapture& log) {
  // The events are read as ordered_json, which keeps keys in insertion order, so dump() gives a
  // stable string. The expected strings therefore pin the order of the fields as well as their
  // values.
  std::vector<std::string> out;
  for (const nlohmann::ordered_json& event : log.events()) {
    // operator[] on a const JSON object requires the key to exist, so each captured event must
    // carry both "level" and "fields".
    out.push_back(event["level"].get<std::string>() + " " + event["fields"].dump());
  }
  return out;
}

class DbStatements : public testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each TEST_F, so no rows carry over between tests
  // and user ids start at 1 again. Several tests rely on that by writing ids as literals.
  Pool pool = open(":memory:");
};

// Walks one database through a whole life cycle, each case building on the rows left by the ones
// before it. Moving, adding or removing a case can change the ids, counts and flags that later
// cases expect.
TEST_F(DbStatements, EachStatementsMainPathAndEvent) {
  const std::int64_t user = db_test::seed_user_and_client(pool, "hub-1", "c1");
  // The cases below write this id as the literal 1, also inside the expected event strings, so a
  // different id stops the test here instead of failing case after case.
  ASSERT_EQ(user, 1);
  // Taken once, so tokens and codes are issued and checked against the same instant however long
  // the scenario runs.
  const std::int64_t now = now_unix();
  struct Case {
    std::string name;
    std::function<void()> run;  // performs the operation and checks its result
    // Compared as a whole list, so a missing, extra or reordered event fails the case even when
    // the returned value is right.
    std::vector<std::string> events;
  };
  // The lambdas capture pool, now and the rest by reference, which holds because they run inside
  // this same test body. Events for codes, tokens and settings are expected without the hash or
  // the value, so adding such a field to a log call breaks the matching case.
  const std::vector<Case> cases = {
      {"upsert_user new",
       [&] {
         // Two events are expected for this one call, the write and then a lookup by hub id. The
         // new row gets id 2 because the seeded user already holds 1, and later cases find it by
         // that id.
         const User u = upsert_user(pool, "hub-2", "bob", "bob@example.com", "Bob", true);
         EXPECT_EQ(u.id, 2);
         EXPECT_EQ(u.login, "bob");
         EXPECT_EQ(u.email, "bob@example.com");
         EXPECT_EQ(u.display_name, "Bob");
         EXPECT_TRUE(u.is_admin);
         EXPECT_EQ(u.status, "active");
         // created_at comes from the clock at the time of the call, not from the captured now,
         // hence the tolerance of 5 seconds.
         EXPECT_NEAR(static_cast<double>(u.created_at), static_cast<double>(now), 5);
       },
       {R"(INFO {"message":"db: upserted user","hub_user_id":"hub-2","is_admin":true})",
        R"(DEBUG {"message":"db: get user by hub id","hub_user_id":"hub-2","found":true})"}},
      {"get_user_by_id", [&] { EXPECT_EQ(get_user_by_id(pool, 2)->hub_user_id, "hub-2"); },
       {R"(DEBUG {"message":"db: get user by id","id":2,"found":true})"}},
      {"get_user_by_id unknown", [&] { EXPECT_FALSE(get_user_by_id(pool, 99)); },
       {R"(DEBUG {"message":"db: get user by id","id":99,"found":false})"}},
      {"get_user_by_hub_id", [&] { EXPECT_EQ(get_user_by_hub_id(pool, "hub-1")->id, 1); },
       {R"(DEBUG {"message":"db: get user by hub id","hub_user_id":"hub-1","found":true})"}},
      {"get_user_by_login by e-mail", [&] { EXPECT_EQ(get_user_by_login(pool, "bob@example.com")->id, 2); },
       {R"(DEBUG {"message":"db: get user by login","identifier":"bob@example.com","found":true})"}},
      {"list_users", [&] { EXPECT_EQ(list_users(pool).size(), 2u); },
       {R"(DEBUG {"message":"db: listed users","count":2})"}},
      {"count_active_access_tokens", [&] { EXPECT_EQ(count_active_access_tokens(pool, 1, now), 0); },
       {R"(DEBUG {"message":"db: counted active access tokens","user_id":1,"count":0})"}},
      {"upsert_hub_token",
       [&] { upsert_hub_token(pool, 1, std::vector<unsigned char>{1, 2}, std::vector<unsigned char>{3}, 500, "s"); },
       {R"(INFO {"message":"db: stored encrypted hub token","user_id":1,"expires_at":500})"}},
      {"get_hub_token",
       [&] {
         const HubToken t = *get_hub_token(pool, 1);
         // The two blobs differ in length and content, so swapping the access and refresh columns
         // would show.
         EXPECT_EQ(t.access_token_enc, (std::vector<unsigned char>{1, 2}));
         EXPECT_EQ(t.refresh_token_enc, (std::vector<unsigned char>{3}));
         EXPECT_EQ(t.expires_at, 500);
         EXPECT_EQ(t.scope, "s");
       },
       {R"(DEBUG {"message":"db: get hub token","user_id":1,"found":true})"}},
      {"upsert_hub_token replaces every column",
       [&] {
         // Overwrites the row of the earlier case with nullopt in each optional field. An update
         // that kept old values for missing ones would still return 500 and "s" here. The expected
         // event also drops expires_at altogether when there is none.
         upsert_hub_token(pool, 1, std::vector<unsigned char>{9}, std::nullopt, std::nullopt, std::nullopt);
         const HubToken t = *get_hub_token(pool, 1);
         EXPECT_EQ(t.access_token_enc, (std::vector<unsigned char>{9}));
         EXPECT_EQ(t.refresh_token_enc, std::nullopt);
         EXPECT_EQ(t.expires_at, std::nullopt);
         EXPECT_EQ(t.scope, std::nullopt);
       },
       {R"(INFO {"message":"db: stored encrypted hub token","user_id":1})",
        R"(DEBUG {"message":"db: get hub token","user_id":1,"found":true})"}},
      {"delete_hub_token", [&] { EXPECT_TRUE(delete_hub_token(pool, 1)); },
       {R"(INFO {"message":"db: deleted hub token","user_id":1,"removed":1})"}},
      {"delete_hub_token without a row", [&] { EXPECT_FALSE(delete_hub_token(pool, 1)); },
       {R"(INFO {"message":"db: deleted hub token","user_id":1,"removed":0})"}},
      {"delete_all_hub_tokens empty", [&] { EXPECT_EQ(delete_all_hub_tokens(pool), 0u); },
       {R"(INFO {"message":"db: deleted all hub tokens","removed":0})"}},
      {"insert_oauth_client",
       [&] { insert_oauth_client(pool, "c2", "h", R"(["https://a/cb"])", "Client Two", R"({"k":1})"); },
       {R"(INFO {"message":"db: registered oauth client","client_id":"c2"})"}},
      {"get_oauth_client",
       [&] {
         // Client c2 is needed again further down, where it tries to rotate a refresh token that
         // belongs to c1.
         const OAuthClient c = *get_oauth_client(pool, "c2");
         EXPECT_EQ(c.client_secret_hash, "h");
         EXPECT_EQ(c.redirect_uris, R"(["https://a/cb"])");
         EXPECT_EQ(c.client_name, "Client Two");
         EXPECT_EQ(c.metadata, R"({"k":1})");
       },
       {R"(DEBUG {"message":"db: get oauth client","client_id":"c2","found":true})"}},
      {"insert_authorization_code",
       [&] { insert_authorization_code(pool, "ch", "c1", 1, "http://127.0.0.1/cb", "chal", "mcp", now + 60); },
       {R"(INFO {"message":"db: issued authorization code","client_id":"c1","user_id":1})"}},
      {"get_authorization_code",
       [&] {
         // Reads the code before it is consumed, so used is still false. The two consume cases
         // that follow show that the first call wins and the second returns false.
         const AuthorizationCode c = *get_authorization_code(pool, "ch");
         EXPECT_EQ(c.client_id, "c1");
         EXPECT_EQ(c.redirect_uri, "http://127.0.0.1/cb");
         EXPECT_EQ(c.code_challenge, "chal");
         EXPECT_EQ(c.scope, "mcp");
         EXPECT_EQ(c.expires_at, now + 60);
         EXPECT_FALSE(c.used);
       },
       {R"(DEBUG {"message":"db: get authorization code","found":true})"}},
      {"consume_authorization_code", [&] { EXPECT_TRUE(consume_authorization_code(pool, "ch", now)); },
       {R"(INFO {"message":"db: consume authorization code","consumed":true})"}},
      {"consume_authorization_code again", [&] { EXPECT_FALSE(consume_authorization_code(pool, "ch", now)); },
       {R"(INFO {"message":"db: consume authorization code","consumed":false})"}},
      {"insert_access_token", [&] { insert_access_token(pool, "ah", "c1", 1, "mcp", now + 3600); },
       {R"(INFO {"message":"db: issued access token","client_id":"c1","user_id":1})"}},
      {"get_valid_access_token",
       [&] {
         // The token was issued with expiry now + 3600, so it is valid at now.
         const AccessToken t = *get_valid_access_token(pool, "ah", now);
         EXPECT_EQ(t.user_id, 1);
         EXPECT_EQ(t.scope, "mcp");
         EXPECT_FALSE(t.revoked);
       },
       {R"(DEBUG {"message":"db: validate access token","valid":true})"}},
      {"get_valid_access_token_with_user",
       [&] {
         // Gets the token and its owner in one call, and the expected event reports the two
         // outcomes separately as valid and user_found.
         const TokenOwner found = *get_valid_access_token_with_user(pool, "ah", now);
         EXPECT_EQ(found.token.client_id, "c1");
         EXPECT_EQ(found.token.scope, "mcp");
         // A failing ASSERT returns from this lambda only, which protects the dereferences below;
         // the loop then still compares the events of the case.
         ASSERT_TRUE(found.user);
         EXPECT_EQ(found.user->id, 1);
         EXPECT_EQ(found.user->hub_user_id, "hub-1");
         EXPECT_EQ(found.user->login, "login-hub-1");
         EXPECT_EQ(found.user->status, "active");
         // One second past the expiry of now + 3600 the lookup is empty. This second call accounts
         // for the second expected event, with both flags false.
         EXPECT_FALSE(get_valid_access_token_with_user(pool, "ah", now + 3601));
       },
       {R"(DEBUG {"message":"db: validate access token","valid":true,"user_found":true})",
        R"(DEBUG {"message":"db: validate access token","valid":false,"user_found":false})"}},
      {"insert_refresh_token", [&] { insert_refresh_token(pool, "rh", "c1", 1, now + 100, "older"); },
       {R"(INFO {"message":"db: issued refresh token","client_id":"c1","user_id":1})"}},
      {"get_valid_refresh_token", [&] { EXPECT_EQ(get_valid_refresh_token(pool, "rh", now)->rotated_from, "older"); },
       {R"(DEBUG {"message":"db: validate refresh token","valid":true})"}},
      {"rotate_refresh_token other client", [&] { EXPECT_FALSE(rotate_refresh_token(pool, "rh", "c2", now)); },
       {R"(INFO {"message":"db: rotate refresh token","rotated":false})"}},
      {"rotate_refresh_token", [&] { EXPECT_TRUE(rotate_refresh_token(pool, "rh", "c1", now)); },
       {R"(INFO {"message":"db: rotate refresh token","rotated":true})"}},
      {"rotate_refresh_token again", [&] { EXPECT_FALSE(rotate_refresh_token(pool, "rh", "c1", now)); },
       {R"(INFO {"message":"db: rotate refresh token","rotated":false})"}},
      {"revoke_refresh_token unknown", [&] { revoke_refresh_token(pool, "nothing"); },
       {R"(INFO {"message":"db: revoked refresh token"})"}},
      {"set_setting", [&] { set_setting(pool, "banner", "value-never-logged"); },
       {R"(INFO {"message":"db: set setting","key":"banner"})"}},
      {"set_setting replaces", [&] { set_setting(pool, "banner", "second"); },
       {R"(INFO {"message":"db: set setting","key":"banner"})"}},
      {"list_settings",
       [&] {
         // alpha is written last but expected first, so the list is not in insertion order. banner
         // was set twice and still counts as one row holding "second", which makes the total 2.
         set_setting(pool, "alpha", "1");
         const std::vector<Setting> s = list_settings(pool);
         ASSERT_EQ(s.size(), 2u);
         EXPECT_EQ(s[0].key, "alpha");
         EXPECT_EQ(s[1].value, "second");
       },
       {R"(INFO {"message":"db: set setting","key":"alpha"})", R"(DEBUG {"message":"db: listed settings","count":2})"}},
      {"add_allowlist_entry", [&] { add_allowlist_entry(pool, "alice", "admin"); },
       {R"(INFO {"message":"db: allowlist entry added","entry":"alice"})"}},
      {"is_allowlisted", [&] { EXPECT_TRUE(is_allowlisted(pool, "alice")); },
       {R"(DEBUG {"message":"db: allowlist check","allowed":true})"}},
      {"is_allowlisted other case", [&] { EXPECT_FALSE(is_allowlisted(pool, "Alice")); },
       {R"(DEBUG {"message":"db: allowlist check","allowed":false})"}},
      {"list_allowlist", [&] { EXPECT_EQ(list_allowlist(pool).at(0).added_by, "admin"); },
       {R"(DEBUG {"message":"db: listed allowlist","count":1})"}},
      {"remove_allowlist_entry", [&] { remove_allowlist_entry(pool, "alice"); },
       {R"(INFO {"message":"db: allowlist entry removed","entry":"alice"})"}},
      {"remove_allowlist_entry absent", [&] { remove_allowlist_entry(pool, "alice"); },
       {R"(INFO {"message":"db: allowlist entry removed","entry":"alice"})"}},
      {"disable_user_and_revoke_tokens", [&] { EXPECT_EQ(disable_user_and_revoke_tokens(pool, 1), 1u); },
       {R"(INFO {"message":"db: disabled user and revoked tokens","user_id":1,"revoked":1})"}},
      {"sweep_expired", [&] { EXPECT_EQ(sweep_expired(pool, now), 1u); },
       {R"(INFO {"message":"db: swept expired codes and tokens","removed":1})"}},
      {"sweep_expired nothing", [&] { EXPECT_EQ(sweep_expired(pool, now), 0u); },
       {R"(DEBUG {"message":"db: sweep found nothing to remove"})"}},
      {"purge_derived_credentials",
       [&] {
         // The counts follow from the earlier cases. The hub token was deleted, giving 0. The
         // access token was revoked by the disable case but has not expired, so the sweep left it,
         // giving 1. The refresh token was rotated yet its row remains, giving 1. The
         // authorization code was used and therefore swept, giving 0.
         const PurgeCounts c = purge_derived_credentials(pool);
         EXPECT_EQ(c.hub_tokens, 0u);
         EXPECT_EQ(c.access_tokens, 1u);
         EXPECT_EQ(c.refresh_tokens, 1u);
         EXPECT_EQ(c.authorization_codes, 0u);
       },
       {R"(INFO {"message":"db: purged credentials derived from the Hub client secret","hub_tokens":0,)"
        R"("access_tokens":1,"refresh_tokens":1,"authorization_codes":0})"}},
  };
  for (const Case& c : cases) {
    // Adds the case name to each failure message, including those raised inside the lambda.
    SCOPED_TRACE(c.name);
    // A new capture for each case, created before run(), keeps the events of earlier cases and of
    // the seeding out of the comparison. The filter lets debug events through, which the lookups
    // need.
    const LogCapture log("vexil_mcp::db=debug", platform::log::Format::json);
    c.run();
    EXPECT_EQ(events_of(log), c.events);
  }
}

// A repeated upsert replaces the profile fields and the admin flag, but leaves id, status and
// creation time alone. Keeping the status matters most: a disabled user does not become active
// again through an upsert.
TEST_F(DbStatements, UpsertUserKeepsIdStatusAndCreationTime) {
  // Raw SQL sets a status and a creation time that differ from what a new row gets, so an upsert
  // that reset either one would be noticed.
  db_test::exec(pool, "INSERT INTO users (hub_user_id, login, status, created_at) VALUES ('hub-1', 'old', 'disabled', 7)");
  const User u = upsert_user(pool, "hub-1", "new", "n@example.com", "New Name", true);
  EXPECT_EQ(u.id, 1);
  EXPECT_EQ(u.login, "new");
  EXPECT_EQ(u.email, "n@example.com");
  EXPECT_EQ(u.display_name, "New Name");
  EXPECT_TRUE(u.is_admin);
  EXPECT_EQ(u.status, "disabled");
  EXPECT_EQ(u.created_at, 7);
  // nullopt clears a stored value instead of meaning "leave as is", and is_admin can go back from
  // true to false.
  const User cleared = upsert_user(pool, "hub-1", std::nullopt, std::nullopt, std::nullopt, false);
  EXPECT_EQ(cleared.login, std::nullopt);
  EXPECT_FALSE(cleared.is_admin);
  // Both upserts hit the existing row through its hub id; a second row here would mean the
  // conflict was not matched.
  EXPECT_EQ(db_test::count(pool, "users"), 1);
}

// An identifier is matched against login, e-mail and hub id alike, so two users can match the same
// text. The lowest id then decides.
TEST_F(DbStatements, UserLookupByLoginPrefersTheLowestId) {
  upsert_user(pool, "hub-a", "alpha", "shared@example.com", std::nullopt, false);
  upsert_user(pool, "hub-b", "shared@example.com", "b@example.com", std::nullopt, false);
  upsert_user(pool, "hub-c", std::nullopt, "c@example.com", std::nullopt, false);
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"shared@example.com", 1}, {"alpha", 1}, {"b@example.com", 2}, {"hub-c", 3},
      {"c@example.com", 3},      {"ALPHA", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [identifier, id] : cases) {
    SCOPED_TRACE(identifier);
    const std::optional<User> u = get_user_by_login(pool, identifier);
    // Both sides are optionals, so one comparison covers the wrong user, an unexpected hit and an
    // unexpected miss.
    EXPECT_EQ(u ? std::optional<std::int64_t>(u->id) : std::nullopt, id);
  }
  // The three upserts may fall into the same second, so creation times are set by hand, with a
  // deliberate tie between users 1 and 3.
  db_test::exec(pool, "UPDATE users SET created_at = 10 WHERE id = 1; UPDATE users SET created_at = 10 WHERE id = 3;"
                      "UPDATE users SET created_at = 20 WHERE id = 2");
  std::vector<std::int64_t> order;
  for (const User& u : list_users(pool)) {
    order.push_back(u.id);
  }
  // Newest first gives user 2 with time 20; users 1 and 3 tie at 10 and the higher id comes first,
  // hence 2, 3, 1.
  EXPECT_EQ(order, (std::vector<std::int64_t>{2, 3, 1}));
}

// Pins the expiry limit as inclusive: a row whose expires_at equals now is still live, and one
// that ended at now - 1 is not. Lookup, count, consume, rotate and sweep must agree on this, or a
// row could be swept while it is still accepted.
TEST_F(DbStatements, LivenessBoundaries) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  // A fixed instant works because each function checked here takes the time as an argument.
  const std::int64_t now = 1'000'000;
  insert_authorization_code(pool, "at-now", "c1", user, "r", std::nullopt, std::nullopt, now);
  insert_authorization_code(pool, "before", "c1", user, "r", std::nullopt, std::nullopt, now - 1);
  insert_access_token(pool, "a-now", "c1", user, std::nullopt, now);
  insert_access_token(pool, "a-before", "c1", user, std::nullopt, now - 1);
  insert_access_token(pool, "a-revoked", "c1", user, std::nullopt, now + 100);
  // Its expiry lies in the future, so only the revoked flag can make the lookups refuse it.
  db_test::exec(pool, "UPDATE access_tokens SET revoked = 1 WHERE token_hash = 'a-revoked'");
  insert_refresh_token(pool, "r-now", "c1", user, now, std::nullopt);
  insert_refresh_token(pool, "r-before", "c1", user, now - 1, std::nullopt);

  // Declaring the element as std::string makes the == below compare text; with plain character
  // pointers it would compare addresses.
  for (const std::string hash : {"a-now", "a-before", "a-revoked", "unknown"}) {
    SCOPED_TRACE(hash);
    const bool live = hash == "a-now";
    EXPECT_EQ(get_valid_access_token(pool, hash, now).has_value(), live);
    // The folded bearer lookup agrees with the two-step one.
    EXPECT_EQ(get_valid_access_token_with_user(pool, hash, now).has_value(), live);
  }
  EXPECT_TRUE(get_valid_refresh_token(pool, "r-now", now));
  EXPECT_FALSE(get_valid_refresh_token(pool, "r-before", now));
  // Of the three access tokens only a-now counts: a-before has expired and a-revoked is revoked.
  EXPECT_EQ(count_active_access_tokens(pool, user, now), 1);

  // Unknown and expired codes both give false rather than an error, so the caller cannot tell them
  // apart from this result.
  EXPECT_FALSE(consume_authorization_code(pool, "unknown", now));
  EXPECT_FALSE(consume_authorization_code(pool, "before", now));
  EXPECT_FALSE(rotate_refresh_token(pool, "r-before", "c1", now));
  // Succeeds exactly at the limit. The row stays in the table as revoked, which the sweep check
  // below depends on.
  EXPECT_TRUE(rotate_refresh_token(pool, "r-now", "c1", now));
  // A used code is still readable, and a code used and unexpired is swept.
  EXPECT_TRUE(consume_authorization_code(pool, "at-now", now));
  EXPECT_TRUE(get_authorization_code(pool, "at-now")->used);

  // Swept: used code, expired code, expired access token, expired refresh token. Kept: the live
  // access token, the revoked but unexpired one and the rotated (revoked) refresh token at `now`.
  EXPECT_EQ(sweep_expired(pool, now), 4u);
  // Both codes are gone for different reasons: at-now because it was used, although not expired,
  // and before because it expired.
  EXPECT_EQ(db_test::count(pool, "authorization_codes"), 0);
  // The inner ORDER BY sorts the hashes so that the joined text can be compared as one string.
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(token_hash) FROM (SELECT token_hash FROM access_tokens ORDER BY 1)"),
            "a-now,a-revoked");
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(token_hash) FROM refresh_tokens"), "r-now");
  // The rows that remain expire at now or later, so a second sweep at the same instant finds
  // nothing.
  EXPECT_EQ(sweep_expired(pool, now), 0u);
}

// Adding an existing entry again updates added_by but keeps the first created_at, while a spelling
// that differs only in case becomes an entry of its own.
TEST_F(DbStatements, AllowlistReAddKeepsFirstCreationTime) {
  add_allowlist_entry(pool, "dev@example.com", "first");
  // Moves the creation time far into the past; otherwise both adds could fall into the same second
  // and a rewritten time would go unnoticed.
  db_test::exec(pool, "UPDATE allowlist SET created_at = 42");
  add_allowlist_entry(pool, "dev@example.com", "second");
  add_allowlist_entry(pool, "Dev@example.com", std::nullopt);
  const std::vector<AllowlistEntry> entries = list_allowlist(pool);
  // Stops the test before the indexing below if the two spellings were merged into one row.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].hub_login_or_email, "dev@example.com");
  EXPECT_EQ(entries[1].added_by, "second");
  EXPECT_EQ(entries[1].created_at, 42);
  EXPECT_EQ(entries[0].added_by, std::nullopt);
}

// Disabling revokes each token of the user that is not yet revoked, expired or not, and counts
// access and refresh tokens together.
TEST_F(DbStatements, DisableRevokesLiveAndExpiredTokens) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t other = db_test::seed_user_and_client(pool, "hub-2");
  const std::int64_t now = now_unix();
  insert_access_token(pool, "a1", "c1", user, std::nullopt, now + 100);
  insert_access_token(pool, "a2", "c1", user, std::nullopt, now + 100);
  insert_access_token(pool, "a-expired", "c1", user, std::nullopt, now - 100);
  insert_access_token(pool, "a-revoked", "c1", user, std::nullopt, now + 100);
  db_test::exec(pool, "UPDATE access_tokens SET revoked = 1 WHERE token_hash = 'a-revoked'");
  insert_refresh_token(pool, "r1", "c1", user, now + 100, std::nullopt);
  insert_access_token(pool, "b1", "c1", other, std::nullopt, now + 100);
  // The four are a1, a2, a-expired and r1. a-revoked is not counted a second time, and b1 belongs
  // to the other user.
  EXPECT_EQ(disable_user_and_revoke_tokens(pool, user), 4u);
  EXPECT_EQ(get_user_by_id(pool, user)->status, "disabled");
  EXPECT_EQ(get_user_by_id(pool, other)->status, "active");
  EXPECT_TRUE(get_valid_access_token(pool, "b1", now));
  // An unknown user id is no error; nothing matches, so the count is 0.
  EXPECT_EQ(disable_user_and_revoke_tokens(pool, 999), 0u);
}

// Each failure must surface as a chain with the name of the operation first and the SQLite or
// decoding cause second.
TEST_F(DbStatements, FailuresCarryTheStatementsContext) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  struct Case {
    std::string name;
    std::function<void()> run;
    std::vector<std::string> chain;
  };
  // The foreign key cases fail only while enforcement is switched on for the connection, which
  // SQLite by default leaves off. The two cases that damage the database come last, so the others
  // run on intact tables.
  const std::vector<Case> cases = {
      {"duplicate client",
       [&] { insert_oauth_client(pool, "c1", std::nullopt, "[]", std::nullopt, std::nullopt); },
       {"inserting oauth client", "UNIQUE constraint failed: oauth_clients.client_id"}},
      {"token of an unknown client",
       [&] { insert_access_token(pool, "t", "nobody", user, std::nullopt, 1); },
       {"inserting access token", "FOREIGN KEY constraint failed"}},
      {"hub token of an unknown user",
       [&] { upsert_hub_token(pool, 77, std::vector<unsigned char>{1}, std::nullopt, std::nullopt, std::nullopt); },
       {"upserting hub token", "FOREIGN KEY constraint failed"}},
      {"wrong type in a row",
       [&] {
         // SQLite converts text to an integer only if it looks like a number, so 'yes' stays TEXT
         // in the column and the decoder has to reject it.
         db_test::exec(pool, "UPDATE users SET is_admin = 'yes' WHERE id = 1");
         (void)get_user_by_id(pool, 1);
       },
       {"fetching user by id", "decoding column `is_admin`: expected INTEGER, found TEXT"}},
      {"NULL in a required field",
       [&] {
         // The table is recreated without constraints so that a NULL value can be stored at all.
         db_test::exec(pool, "DROP TABLE settings; CREATE TABLE settings (key TEXT, value TEXT);"
                             "INSERT INTO settings VALUES ('k', NULL)");
         (void)list_settings(pool);
       },
       {"listing settings", "decoding column `value`: expected TEXT, found NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogCapture log("vexil_mcp::db=debug", platform::log::Format::json);
    EXPECT_EQ(error_chain(c.run), c.chain);
    // A failed operation logs nothing, not even at debug level; the thrown chain is its only
    // report.
    EXPECT_EQ(log.lines().size(), 0u);
  }
}

// Makes a later statement of each multi-step operation fail and checks what is left of the earlier
// ones. Disable and purge must undo everything, while the sweep keeps what it had already deleted.
TEST_F(DbStatements, TransactionsRollBackAsAWhole) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t now = now_unix();
  // One row in each table is needed: SQLite triggers fire per row, so without a refresh token or a
  // code nothing would be refused.
  upsert_hub_token(pool, user, std::vector<unsigned char>{1}, std::nullopt, std::nullopt, std::nullopt);
  insert_access_token(pool, "a1", "c1", user, std::nullopt, now + 100);
  insert_refresh_token(pool, "r1", "c1", user, now + 100, std::nullopt);
  insert_authorization_code(pool, "code", "c1", user, "r", std::nullopt, std::nullopt, now + 100);
  // RAISE(ABORT) undoes only the statement that hit it and leaves the surrounding transaction
  // open. Undoing the earlier statements is therefore up to the function under test.
  db_test::exec(pool,
                "CREATE TRIGGER no_refresh_revoke BEFORE UPDATE ON refresh_tokens BEGIN SELECT RAISE(ABORT, 'refused'); "
                "END; CREATE TRIGGER no_code_delete BEFORE DELETE ON authorization_codes BEGIN "
                "SELECT RAISE(ABORT, 'refused'); END;");

  EXPECT_EQ(error_chain([&] { disable_user_and_revoke_tokens(pool, user); }),
            (std::vector<std::string>{"revoking user refresh tokens", "refused"}));
  // The user is still active and the access token still valid, so no part of the disable remained.
  EXPECT_EQ(get_user_by_id(pool, user)->status, "active");
  EXPECT_TRUE(get_valid_access_token(pool, "a1", now));

  // The refresh token trigger reacts to updates only, so the purge can delete those rows and fails
  // at the authorization codes.
  EXPECT_EQ(error_chain([&] { purge_derived_credentials(pool); }),
            (std::vector<std::string>{"purging authorization codes", "refused"}));
  // Each table holds its one seeded row again, including those whose deletion came before the
  // failing one.
  for (const std::string table : {"hub_tokens", "access_tokens", "refresh_tokens", "authorization_codes"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db_test::count(pool, table), 1);
  }

  // The sweep is three statements: the deletions before a failing one stay.
  db_test::exec(pool, "DROP TRIGGER no_code_delete; UPDATE access_tokens SET expires_at = 0; "
                      "CREATE TRIGGER no_access_delete BEFORE DELETE ON access_tokens BEGIN "
                      "SELECT RAISE(ABORT, 'refused'); END; UPDATE authorization_codes SET expires_at = 0");
  // The expired code is deleted first and stays deleted; then the trigger refuses the expired
  // access token and the error ends the sweep.
  EXPECT_EQ(error_chain([&] { sweep_expired(pool, now); }),
            (std::vector<std::string>{"sweeping access tokens", "refused"}));
  EXPECT_EQ(db_test::count(pool, "authorization_codes"), 0);

  // Connections went back to the pool with no transaction left open.
  PooledConnection connection = pool.acquire();
  // A connection returned with an open transaction would pass it on to its next user, so the two
  // failed transactions must have been closed.
  EXPECT_FALSE(connection->in_transaction());
}

// The purge removes credentials only. Users, clients, settings and the allowlist must survive it,
// so each of them gets at least one row to lose.
TEST_F(DbStatements, PurgeKeepsUsersClientsSettingsAndAllowlist) {
  const std::int64_t user = db_test::seed_user_and_client(pool);
  const std::int64_t other = db_test::seed_user_and_client(pool, "hub-2");
  set_setting(pool, "k", "v");
  add_allowlist_entry(pool, "a", std::nullopt);
  for (const std::int64_t id : {user, other}) {
    // The id in each hash keeps the two users' rows distinct, for example a1 and b1 for user 1, a2
    // and b2 for user 2.
    const std::string tag = std::to_string(id);
    upsert_hub_token(pool, id, std::vector<unsigned char>{1}, std::nullopt, std::nullopt, std::nullopt);
    // Expiry 1 is long past, which shows that the purge counts expired rows too.
    insert_access_token(pool, "a" + tag, "c1", id, std::nullopt, 1);
    insert_access_token(pool, "b" + tag, "c1", id, std::nullopt, 1);
    insert_refresh_token(pool, "r" + tag, "c1", id, 1, std::nullopt);
  }
  insert_authorization_code(pool, "code", "c1", user, "r", std::nullopt, std::nullopt, 1);
  const PurgeCounts counts = purge_derived_credentials(pool);
  // Two users with one hub token, two access tokens and one refresh token each give 2, 4 and 2;
  // the single code belongs to the first user.
  EXPECT_EQ(counts.hub_tokens, 2u);
  EXPECT_EQ(counts.access_tokens, 4u);
  EXPECT_EQ(counts.refresh_tokens, 2u);
  EXPECT_EQ(counts.authorization_codes, 1u);
  EXPECT_EQ(db_test::count(pool, "users"), 2);
  EXPECT_EQ(db_test::count(pool, "oauth_clients"), 1);
  EXPECT_EQ(db_test::count(pool, "settings"), 1);
  EXPECT_EQ(db_test::count(pool, "allowlist"), 1);
  // Running the purge again is harmless and reports zero for all four kinds.
  const PurgeCounts again = purge_derived_credentials(pool);
  EXPECT_EQ(again.hub_tokens + again.access_tokens + again.refresh_tokens + again.authorization_codes, 0u);
}

TEST_F(DbStatements, ValuesAreBoundNeverSpliced) {
  // If this text were pasted into an INSERT, the quote would close the literal and the rest would
  // drop the users table.
  const std::string hostile = "x'); DROP TABLE users; --";
  add_allowlist_entry(pool, hostile, hostile);
  EXPECT_TRUE(is_allowlisted(pool, hostile));
  EXPECT_FALSE(get_user_by_login(pool, "' OR 1=1 --"));
  // The count can only succeed if the users table still exists.
  EXPECT_EQ(db_test::count(pool, "users"), 0);
  // Empty values stay empty texts and blobs, not NULLs.
  const User u = upsert_user(pool, "", std::string(), std::string(), std::nullopt, false);
  EXPECT_EQ(u.login, std::string());
  // The data pointer of an empty vector may be null, and SQLite binds a null blob pointer as NULL.
  // The result below must still be an empty blob.
  upsert_hub_token(pool, u.id, std::vector<unsigned char>{}, std::vector<unsigned char>{}, std::nullopt, std::nullopt);
  EXPECT_EQ(get_hub_token(pool, u.id)->refresh_token_enc, std::vector<unsigned char>{});
}

TEST(DbClock, NowUnixIsWholeSecondsOfTheSystemClock) {
  // Takes the reference time the same way, cut to whole seconds, just before the call.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::int64_t now = now_unix();
  EXPECT_GE(now, before);
  // Allows for the clock passing into the next second between the two readings.
  EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace vexil_mcp::db
