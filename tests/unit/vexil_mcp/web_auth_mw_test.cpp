/*
 * Checks which bearer tokens the database lookup accepts and what it reports about their owner.
 * Tokens are seeded under their SHA-256 hash and then presented in plain form, so the lookup has
 * to hash them itself. A miss yields an empty result, whereas a failing database must throw, so
 * that an outage cannot pass for a bad token.
 */
#include "vexil_mcp/web/auth_mw.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"
#include "vexil_mcp/crypto.hpp"

namespace vexil_mcp::web::auth_mw {
namespace {

TEST(DatabaseBearerLookup, OnlyLiveTokensOfActiveUsersPass) {
  const db::Pool pool = db::open(":memory:");
  const std::int64_t alice = db_test::seed_user_and_client(pool, "hub-1", "c1");
  const std::int64_t bob = db::upsert_user(pool, "hub-2", "bob", std::nullopt, std::nullopt, false).id;
  // The lookup takes no time argument, so each expiry is set as an offset from this reading of the
  // clock.
  const std::int64_t now = db::now_unix();
  const auto store = [&](const std::string& token, std::int64_t user, std::int64_t expires,
                         std::optional<std::string> scope = std::nullopt) {
    db::insert_access_token(pool, crypto::sha256_hex(token), "c1", user, scope, expires);
  };
  store("live", alice, now + 3600, "offline_access");
  store("no-scope", alice, now + 3600);
  store("ends-this-second", alice, now + 1);  // still live through the second it expires
  store("expired", alice, now - 1);
  store("revoked", alice, now + 3600);
  // Its expiry is still an hour ahead, so only the revoked flag can refuse it.
  db_test::exec(pool, "UPDATE access_tokens SET revoked = 1 WHERE token_hash = '" + crypto::sha256_hex("revoked") + "'");
  // Stored after the disabling, so only the user's status can refuse it.
  db::disable_user_and_revoke_tokens(pool, bob);
  store("disabled-user", bob, now + 3600);

  struct Case {
    std::string token;
    bool accepted;
    // A token stored without a scope must be reported with an empty text, as "no-scope" shows.
    const char* scope;
  };
  const std::vector<Case> cases = {
      {"live", true, "offline_access"},
      {"no-scope", true, ""},
      {"ends-this-second", true, ""},
      {"expired", false, ""},
      {"revoked", false, ""},
      {"disabled-user", false, ""},
      {"never-issued", false, ""},
      // The stored key is the hash: presenting the hash itself is not the token.
      {crypto::sha256_hex("live"), false, ""},
  };
  for (const Case& c : cases) {
    const std::optional<Principal> principal = lookup_in_database(pool, c.token);
    // Stops at the first mismatch and names the token.
    ASSERT_EQ(principal.has_value(), c.accepted) << c.token;
    if (principal) {
      EXPECT_EQ(principal->user_id, alice) << c.token;
      EXPECT_EQ(principal->client_id, "c1") << c.token;
      EXPECT_EQ(principal->scope, c.scope) << c.token;
    }
  }
}

TEST(DatabaseBearerLookup, ADatabaseFailureIsThrownNotTakenForAnUnknownToken) {
  const db::Pool pool = db::open(":memory:");
  // With the table gone the query itself fails, which is different from finding no row.
  db_test::exec(pool, "DROP TABLE access_tokens");
  EXPECT_THROW(lookup_in_database(pool, "anything"), std::exception);
}

}  // namespace
}  // namespace vexil_mcp::web::auth_mw
