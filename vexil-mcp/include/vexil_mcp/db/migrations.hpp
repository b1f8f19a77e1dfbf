// The state database's schema migrations and their bookkeeping.
//
// Migrations are built in and applied in version order, each in its own BEGIN IMMEDIATE
// transaction together with its bookkeeping row, so a failing migration leaves neither its schema
// changes nor its row behind. A recorded migration whose checksum (SHA-384 of its whole SQL text)
// differs from the built-in one, a version this program does not know, or a row left unsuccessful
// stops the process from touching the database. Applying them to an up-to-date database changes
// nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "vexil_mcp/db/pool.hpp"

namespace vexil_mcp::db {

// The bookkeeping table, one row per applied migration.
inline constexpr std::string_view k_migration_table = "schema_migrations";

struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
  std::array<unsigned char, 48> checksum;  // SHA-384 of `sql`
};

// The built-in migrations: 1 "initial", 2 "users login".
class Migrator {
 public:
  std::span<const Migration> migrations() const;
};

inline constexpr Migrator MIGRATOR{};

// Applies `migrations` (ordered by version) on one connection. Throws platform::Error:
// "migration {} is partially applied; repair it by hand and remove its row from the `{table}` table",
// "migration {} was previously applied but is missing in the resolved migrations",
// "migration {} was previously applied but has been modified", or the DatabaseError of a failing
// statement.
void apply_migrations(Connection& connection, std::span<const Migration> migrations);

}  // namespace vexil_mcp::db
