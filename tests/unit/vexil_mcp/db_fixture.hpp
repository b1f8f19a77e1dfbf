// Helpers for the state-database suites: a pool on a temporary file or in memory, raw SQL on one
// of its connections, and a user and a client to hang codes and tokens on.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "temp_dir.hpp"
#include "vexil_mcp/db/pool.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace db_test {

// Runs SQL text directly on one of the pool's connections (test set-up and inspection only).
inline void exec(const vexil_mcp::db::Pool& pool, const std::string& sql) {
  vexil_mcp::db::PooledConnection connection = pool.acquire();
  connection->execute_script(sql);
}

// The first column of the first row of `sql` as text ("" when NULL, "<none>" without a row).
inline std::string scalar(const vexil_mcp::db::Pool& pool, const std::string& sql) {
  vexil_mcp::db::PooledConnection connection = pool.acquire();
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection->handle(), sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    return std::string("<error: ") + sqlite3_errmsg(connection->handle()) + ">";
  }
  std::string out = "<none>";
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    out = text == nullptr ? "" : text;
  }
  sqlite3_finalize(statement);
  return out;
}

inline std::int64_t count(const vexil_mcp::db::Pool& pool, const std::string& table) {
  return std::stoll(scalar(pool, "SELECT COUNT(*) FROM " + table));
}

// A user "u1" and a client "c1", for rows that reference both. Returns the user's id.
inline std::int64_t seed_user_and_client(const vexil_mcp::db::Pool& pool, std::string_view hub_user_id = "hub-1",
                                         std::string_view client_id = "c1") {
  const vexil_mcp::db::User user = vexil_mcp::db::upsert_user(pool, hub_user_id, "login-" + std::string(hub_user_id),
                                                              std::nullopt, std::nullopt, false);
  if (!vexil_mcp::db::get_oauth_client(pool, client_id)) {
    vexil_mcp::db::insert_oauth_client(pool, client_id, std::nullopt, R"(["http://127.0.0.1/cb"])", std::nullopt,
                                       std::nullopt);
  }
  return user.id;
}

}  // namespace db_test
