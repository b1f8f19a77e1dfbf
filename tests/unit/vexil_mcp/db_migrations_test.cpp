/*
 * Checks how the state database's schema is built and upgraded, and when opening it is refused.
 * Tests that need an older or damaged database construct a Pool directly, which leaves the schema
 * alone, and apply chosen migrations by hand; open() then brings the file up to date or throws.
 * Comparing text snapshots of the schema and bookkeeping rows taken before and after shows whether
 * an open changed anything. The last test relies on the finished schema and checks which rows
 * disappear along with a user or a client.
 */
#include "vexil_mcp/db/migrations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db_fixture.hpp"
#include "error_chain.hpp"
#include "temp_dir.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace vexil_mcp::db {
namespace {

using test_support::error_chain;
using test_support::TempDir;

// Everything a migration could change: the schema and the bookkeeping rows (without the times).
std::string snapshot(const Pool& pool) {
  // The inner ORDER BY fixes the order of the joined text, so equal databases give equal strings.
  // Automatic indexes have NULL as their sql, and NULL would swallow the whole joined entry, hence
  // ifnull. `installed_on` is left out, while `execution_time` is compared.
  return db_test::scalar(pool,
                         "SELECT group_concat(type || ':' || name || ':' || ifnull(sql, ''), '|') FROM "
                         "(SELECT * FROM sqlite_master ORDER BY name)") +
         "#" +
         db_test::scalar(pool,
                         "SELECT group_concat(version || ':' || description || ':' || success || ':' || hex(checksum) "
                         "|| ':' || execution_time, '|') FROM (SELECT * FROM schema_migrations ORDER BY version)");
}

// Names come in table order, so comparisons with this string also pin the order of the columns. A
// table that does not exist gives "", since group_concat over no rows is NULL. `table` is pasted
// into the SQL, so pass plain names only.
std::string columns(const Pool& pool, const std::string& table) {
  return db_test::scalar(pool, "SELECT group_concat(name, ',') FROM pragma_table_info('" + table + "')");
}

// Upper case to match SQLite's hex(), whose output it is compared with. The high four bits come
// first: 0xAF gives "AF".
std::string upper_hex(std::span<const unsigned char> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A file database with only the first migration applied, holding one user.
std::string version_one_database(const TempDir& temp) {
  const std::string url = "sqlite://" + (temp.path() / "v1.db").string();
  // Built directly and not through open(), which would apply the second migration as well.
  const Pool pool(parse_url(url));
  {
    // The block hands this connection back before db_test::exec acquires one for itself.
    PooledConnection connection = pool.acquire();
    apply_migrations(*connection, MIGRATOR.migrations().first(1));
  }
  db_test::exec(pool, "INSERT INTO users (hub_user_id, email, created_at) VALUES ('hub-old', 'old@example.com', 5)");
  // The pool closes on return, but the file stays for as long as the caller's `temp` does, so the
  // caller must keep that alive while using the URL.
  return url;
}

TEST(DbMigrations, BuiltInListAndChecksums) {
  const auto migrations = MIGRATOR.migrations();
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(migrations.size(), 2u);
  EXPECT_EQ(migrations[0].version, 1);
  EXPECT_EQ(migrations[0].description, "initial");
  EXPECT_EQ(migrations[1].version, 2);
  EXPECT_EQ(migrations[1].description, "users login");
  for (const Migration& m : migrations) {
    // The checksum covers the SQL text itself, so editing a migration changes it, and databases
    // that already applied the old text are then refused.
    EXPECT_EQ(m.checksum, crypto::sha384(m.sql));
  }
}

TEST(DbMigrations, FromEmptyBuildsTheWholeSchema) {
  const Pool pool = open(":memory:");
  // `login` stands last because the second migration adds it to a table that already exists.
  EXPECT_EQ(columns(pool, "users"), "id,hub_user_id,email,display_name,is_admin,status,created_at,login");
  EXPECT_EQ(columns(pool, "hub_tokens"), "user_id,access_token_enc,refresh_token_enc,expires_at,scope,updated_at");
  EXPECT_EQ(columns(pool, "oauth_clients"), "client_id,client_secret_hash,redirect_uris,client_name,created_at,metadata");
  EXPECT_EQ(columns(pool, "authorization_codes"),
            "code_hash,client_id,user_id,redirect_uri,code_challenge,scope,expires_at,used");
  EXPECT_EQ(columns(pool, "access_tokens"), "token_hash,client_id,user_id,scope,expires_at,revoked");
  EXPECT_EQ(columns(pool, "refresh_tokens"), "token_hash,client_id,user_id,expires_at,rotated_from,revoked");
  EXPECT_EQ(columns(pool, "settings"), "key,value");
  EXPECT_EQ(columns(pool, "allowlist"), "hub_login_or_email,added_by,created_at");
  // The name filter leaves out the indexes SQLite creates by itself for keys; ordering by rowid
  // lists the rest as they were created.
  EXPECT_EQ(db_test::scalar(pool,
                            "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'index' "
                            "AND name LIKE 'idx_%' ORDER BY rowid)"),
            "idx_authorization_codes_expires_at,idx_access_tokens_expires_at,idx_access_tokens_user_id,"
            "idx_refresh_tokens_expires_at,idx_refresh_tokens_user_id");
  EXPECT_EQ(columns(pool, "schema_migrations"), "version,description,installed_on,success,checksum,execution_time");
  // A SHA-384 checksum is 48 bytes long. The run time varies, so only its sign is tested: the
  // comparison yields 1, the last field of "1/initial/1/48/1".
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(version || '/' || description || '/' || success || '/' || "
                                  "length(checksum) || '/' || (execution_time >= 0), ',') FROM schema_migrations"),
            "1/initial/1/48/1,2/users login/1/48/1");
  for (const Migration& m : MIGRATOR.migrations()) {
    EXPECT_EQ(db_test::scalar(pool, "SELECT hex(checksum) FROM schema_migrations WHERE version = " +
                                        std::to_string(m.version)),
              upper_hex(m.checksum));
  }
}

TEST(DbMigrations, FromVersionOneAddsTheLoginColumnOnce) {
  TempDir temp;
  const std::string url = version_one_database(temp);
  const Pool pool = open(url);
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(version) FROM schema_migrations"), "1,2");
  // The old row has no login, so this lookup has to match on the email address.
  const std::optional<User> old = get_user_by_login(pool, "old@example.com");
  ASSERT_TRUE(old);
  EXPECT_EQ(old->login, std::nullopt);
  EXPECT_EQ(old->created_at, 5);

  // Taken after the upgrade, so the second open() finds nothing left to apply and must leave both
  // schema and bookkeeping exactly as they are.
  const std::string before = snapshot(pool);
  const Pool again = open(url);
  EXPECT_EQ(snapshot(again), before);
  EXPECT_EQ(db_test::count(again, "users"), 1);
}

TEST(DbMigrations, RefusesChangedUnknownAndUnfinishedMigrations) {
  struct Case {
    std::string name;
    std::string tamper;  // SQL run on a version-1 database
    std::string message;
  };
  // Each tampering breaks one thing: a checksum of the right length but the wrong value, a version
  // above the known 1 and 2, and a row whose success flag is cleared.
  const std::vector<Case> cases = {
      {"changed checksum", "UPDATE schema_migrations SET checksum = zeroblob(48) WHERE version = 1",
       "migration 1 was previously applied but has been modified"},
      {"unknown version",
       "INSERT INTO schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (3, 'later', true, zeroblob(48), 1)",
       "migration 3 was previously applied but is missing in the resolved migrations"},
      {"unfinished", "UPDATE schema_migrations SET success = false WHERE version = 1",
       "migration 1 is partially applied; repair it by hand and remove its row from the `schema_migrations` table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir temp;
    const std::string url = version_one_database(temp);
    // A directly built pool can alter and inspect the file without starting a migration itself.
    const Pool raw(parse_url(url));
    db_test::exec(raw, c.tamper);
    const std::string before = snapshot(raw);
    // The chain runs from the outer context to the cause, so both the wrapping message and the
    // exact reason are pinned.
    EXPECT_EQ(error_chain([&] { (void)open(url); }), (std::vector<std::string>{"running SQLite migrations", c.message}));
    // Nothing was migrated further and the data is intact.
    EXPECT_EQ(snapshot(raw), before);
    // No `login` column here means the pending second migration was not run before the refusal.
    EXPECT_EQ(columns(raw, "users"), "id,hub_user_id,email,display_name,is_admin,status,created_at");
    EXPECT_EQ(db_test::scalar(raw, "SELECT email FROM users"), "old@example.com");
  }
}

TEST(DbMigrations, FailingMigrationLeavesNothingBehind) {
  const Pool pool(parse_url(":memory:"));
  const Migration first = MIGRATOR.migrations()[0];
  // The first statement succeeds and the second fails, so `half` exists for a moment and has to be
  // rolled back.
  const std::string_view broken_sql = "CREATE TABLE half (a INTEGER);\nINSERT INTO no_such_table VALUES (1);\n";
  const std::vector<Migration> migrations = {first, Migration{2, "broken", broken_sql, crypto::sha384(broken_sql)}};
  {
    PooledConnection connection = pool.acquire();
    // Called directly, so the chain holds only the cause, without the context message that open()
    // puts in front.
    const std::vector<std::string> chain = error_chain([&] { apply_migrations(*connection, migrations); });
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_NE(chain[0].find("no such table: no_such_table"), std::string::npos) << chain[0];
    EXPECT_FALSE(connection->in_transaction());
  }
  // Version 1 stays recorded although version 2 failed: each migration is committed on its own.
  EXPECT_EQ(db_test::scalar(pool, "SELECT group_concat(version) FROM schema_migrations"), "1");
  EXPECT_EQ(db_test::scalar(pool, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'half'"), "0");
}

TEST(DbMigrations, DeletingAUserOrClientCascades) {
  const Pool pool = open(":memory:");
  const std::int64_t user = db_test::seed_user_and_client(pool, "hub-1", "c1");
  const std::int64_t other = db_test::seed_user_and_client(pool, "hub-2", "c2");
  // Adds one row for the user to each of four tables; three of those rows also reference the
  // client.
  const auto grant = [&](std::int64_t id, const std::string& client, const std::string& tag) {
    upsert_hub_token(pool, id, std::vector<unsigned char>{1, 2, 3}, std::nullopt, std::nullopt, std::nullopt);
    insert_authorization_code(pool, "code-" + tag, client, id, "http://127.0.0.1/cb", std::nullopt, std::nullopt, 100);
    insert_access_token(pool, "access-" + tag, client, id, std::nullopt, 100);
    insert_refresh_token(pool, "refresh-" + tag, client, id, 100, std::nullopt);
  };
  grant(user, "c1", "a");
  grant(other, "c2", "b");

  db_test::exec(pool, "DELETE FROM users WHERE id = " + std::to_string(user));
  for (const std::string table : {"hub_tokens", "authorization_codes", "access_tokens", "refresh_tokens"}) {
    SCOPED_TRACE(table);
    // Two rows existed, one per user, so a remainder of 1 shows that the cascade ran and spared
    // the other user.
    EXPECT_EQ(db_test::count(pool, table), 1);
  }
  db_test::exec(pool, "DELETE FROM oauth_clients WHERE client_id = 'c2'");
  for (const std::string table : {"authorization_codes", "access_tokens", "refresh_tokens"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(db_test::count(pool, table), 0);
  }
  // hub_tokens references only the user, so deleting client c2 leaves the second user's row in
  // place.
  EXPECT_EQ(db_test::count(pool, "hub_tokens"), 1);
}

}  // namespace
}  // namespace vexil_mcp::db
