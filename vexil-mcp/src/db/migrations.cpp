/*
 * Brings a database schema up to date by running numbered SQL texts in order and recording each
 * one, with its SHA-384, in a bookkeeping table. Before any of them runs, the recorded rows are
 * compared with the supplied list, and a partially applied or unknown version stops the whole run.
 * Each missing migration then runs in its own write transaction together with its record, so a
 * failure leaves the earlier ones in place and the failed one absent. Processes starting together
 * on one database are handled by looking the record up again under the write lock.
 */
#include "vexil_mcp/db/migrations.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "vexil_mcp/crypto.hpp"

namespace vexil_mcp::db {
namespace {

using platform::MessageError;

// The texts are hashed as they stand, comments and layout included: never edit one once shipped.
constexpr std::string_view k_initial_sql = R"sql(-- Users known from Hub sign-ins, their sealed Hub grants, registered OAuth clients,
-- the service's own codes and tokens (stored only as SHA-256 hex), settings and the allowlist.
-- Every time is unix seconds.

CREATE TABLE users (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    hub_user_id TEXT NOT NULL UNIQUE,
    email TEXT,
    display_name TEXT,
    is_admin INTEGER NOT NULL DEFAULT 0,
    status TEXT NOT NULL DEFAULT 'active',
    created_at INTEGER NOT NULL
);

CREATE TABLE hub_tokens (
    user_id INTEGER NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
    access_token_enc BLOB NOT NULL,
    refresh_token_enc BLOB,
    expires_at INTEGER,
    scope TEXT,
    updated_at INTEGER NOT NULL
);

CREATE TABLE oauth_clients (
    client_id TEXT NOT NULL PRIMARY KEY,
    client_secret_hash TEXT,
    redirect_uris TEXT NOT NULL,
    client_name TEXT,
    created_at INTEGER NOT NULL,
    metadata TEXT
);

CREATE TABLE authorization_codes (
    code_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    redirect_uri TEXT NOT NULL,
    code_challenge TEXT,
    scope TEXT,
    expires_at INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE access_tokens (
    token_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    scope TEXT,
    expires_at INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE refresh_tokens (
    token_hash TEXT NOT NULL PRIMARY KEY,
    client_id TEXT NOT NULL REFERENCES oauth_clients(client_id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    expires_at INTEGER NOT NULL,
    rotated_from TEXT,
    revoked INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE settings (
    key TEXT NOT NULL PRIMARY KEY,
    value TEXT NOT NULL
);

CREATE TABLE allowlist (
    hub_login_or_email TEXT NOT NULL PRIMARY KEY,
    added_by TEXT,
    created_at INTEGER NOT NULL
);

-- The sweep deletes by expiry; the per-user queries look tokens up by owner.
CREATE INDEX idx_authorization_codes_expires_at ON authorization_codes(expires_at);
CREATE INDEX idx_access_tokens_expires_at ON access_tokens(expires_at);
CREATE INDEX idx_access_tokens_user_id ON access_tokens(user_id);
CREATE INDEX idx_refresh_tokens_expires_at ON refresh_tokens(expires_at);
CREATE INDEX idx_refresh_tokens_user_id ON refresh_tokens(user_id);
)sql";

// A schema change gets a new text and version of its own: editing the first text would alter its
// hash, and databases that already recorded version 1 would then be refused.
constexpr std::string_view k_users_login_sql = R"sql(-- The Hub login of a user; rows from before this migration hold NULL until the next sign-in.
ALTER TABLE users ADD COLUMN login TEXT;
)sql";

// List order is execution order: apply_migrations does not sort, and version 2 alters the table
// that version 1 creates. The static vector lives until the program ends, so the span Migrator
// hands out stays valid.
const std::vector<Migration>& built_in() {
  static const std::vector<Migration> migrations = {
      Migration{1, "initial", k_initial_sql, crypto::sha384(k_initial_sql)},
      Migration{2, "users login", k_users_login_sql, crypto::sha384(k_users_login_sql)},
  };
  return migrations;
}

struct Recorded {
  std::int64_t version;
  std::vector<unsigned char> checksum;
};

std::optional<Recorded> recorded_version(Connection& connection, std::int64_t version) {
  Query query = connection.prepare(
      fmt::format("SELECT version, checksum FROM {} WHERE version = ?", k_migration_table));
  query.bind_all(version);
  if (!query.step()) {
    return std::nullopt;
  }
  return Recorded{query.integer("version"), query.bytes("checksum")};
}

// This form of std::equal compares lengths too, so a stored checksum that is not 48 bytes long
// counts as different and is not read past its end.
bool same_checksum(const std::vector<unsigned char>& stored, const std::array<unsigned char, 48>& built) {
  return std::equal(stored.begin(), stored.end(), built.begin(), built.end());
}

}  // namespace

std::span<const Migration> Migrator::migrations() const { return built_in(); }

void apply_migrations(Connection& connection, std::span<const Migration> migrations) {
  // The statements below carry only the fixed table name; every value is bound.
  connection.execute_script(fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ")",
      k_migration_table));

  {
    // The INSERT below writes only true, in the same transaction as the script, so a false row
    // came from another writer. The schema's state is then unknown and nothing may run on top of
    // it.
    Query dirty = connection.prepare(
        fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", k_migration_table));
    if (dirty.step()) {
      throw MessageError(fmt::format(
          "migration {} is partially applied; repair it by hand and remove its row from the `{}` table",
          dirty.integer("version"), k_migration_table));
    }
  }

  // Rows are collected first and the Query's scope closed, so the read has ended before a check
  // throws or a migration writes.
  std::vector<Recorded> applied;
  {
    Query rows =
        connection.prepare(fmt::format("SELECT version, checksum FROM {} ORDER BY version", k_migration_table));
    while (rows.step()) {
      applied.push_back(Recorded{rows.integer("version"), rows.bytes("checksum")});
    }
  }
  // Stops an older list from running against a database that a newer one has advanced: with 1 and
  // 2 supplied, a recorded 3 throws here.
  for (const Recorded& row : applied) {
    const bool known = std::any_of(migrations.begin(), migrations.end(),
                                   [&](const Migration& m) { return m.version == row.version; });
    if (!known) {
      throw MessageError(
          fmt::format("migration {} was previously applied but is missing in the resolved migrations", row.version));
    }
  }

  for (const Migration& migration : migrations) {
    const auto check = [&](const Recorded& row) {
      if (!same_checksum(row.checksum, migration.checksum)) {
        throw MessageError(
            fmt::format("migration {} was previously applied but has been modified", migration.version));
      }
    };
    // This first look needs no write lock, so when everything is applied already the loop opens no
    // transaction.
    if (const std::optional<Recorded> row = recorded_version(connection, migration.version)) {
      check(*row);
      continue;
    }

    // Taken before the transaction, so the stored duration includes the wait for the write lock
    // and the commit.
    const auto started = std::chrono::steady_clock::now();
    Transaction transaction(connection);
    // Another process may have applied it while this one waited for the write lock.
    if (const std::optional<Recorded> row = recorded_version(connection, migration.version)) {
      check(*row);
      // Leaving the iteration destroys the uncommitted transaction, whose destructor rolls back
      // and frees the write lock.
      continue;
    }
    // SQLite rolls back schema changes like data, so tables and record appear together or not at
    // all. The script must hold no BEGIN or COMMIT of its own.
    connection.execute_script(std::string(migration.sql));
    {
      Query insert = connection.prepare(fmt::format(
          "INSERT INTO {} (version, description, success, checksum, execution_time) VALUES (?, ?, true, ?, -1)",
          k_migration_table));
      insert.bind_all(migration.version, migration.description,
                      std::span<const unsigned char>(migration.checksum));
      insert.execute();
    }
    transaction.commit();

    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    // The duration is known only after the commit, so it is written separately. If the process
    // stops in between, -1 stays and the migration still counts as applied.
    Query update =
        connection.prepare(fmt::format("UPDATE {} SET execution_time = ? WHERE version = ?", k_migration_table));
    update.bind_all(static_cast<std::int64_t>(elapsed), migration.version);
    update.execute();
  }
}

}  // namespace vexil_mcp::db
