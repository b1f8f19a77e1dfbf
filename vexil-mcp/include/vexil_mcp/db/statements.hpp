// Every SQL statement of the service: row records, one function per statement (or per group that
// must apply together), the server clock, opening of the database.
//
// Each operation takes the pool first, binds its parameters positionally, logs one event with the
// target "vexil_mcp::db" after success (DEBUG for reads, INFO for writes; never a token, secret
// or setting value) and on failure throws the database error nested under a short context
// ("fetching user by id", ...) without logging. No operation retries. Any thread may call them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_mcp/db/pool.hpp"

namespace vexil_mcp::db {

struct User {
  std::int64_t id = 0;
  std::string hub_user_id;
  std::optional<std::string> login;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  bool is_admin = false;
  std::string status;  // "active" or "disabled"
  std::int64_t created_at = 0;
};

struct HubToken {
  std::int64_t user_id = 0;
  std::vector<unsigned char> access_token_enc;                  // sealed
  std::optional<std::vector<unsigned char>> refresh_token_enc;  // sealed
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> scope;
  std::int64_t updated_at = 0;
};

struct OAuthClient {
  std::string client_id;
  std::optional<std::string> client_secret_hash;
  std::string redirect_uris;  // a JSON array of strings
  std::optional<std::string> client_name;
  std::int64_t created_at = 0;
  std::optional<std::string> metadata;
};

struct AuthorizationCode {
  std::string code_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::string redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool used = false;
};

struct AccessToken {
  std::string token_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::optional<std::string> scope;
  std::int64_t expires_at = 0;
  bool revoked = false;
};

struct RefreshToken {
  std::string token_hash;
  std::string client_id;
  std::int64_t user_id = 0;
  std::int64_t expires_at = 0;
  std::optional<std::string> rotated_from;
  bool revoked = false;
};

struct AllowlistEntry {
  std::string hub_login_or_email;
  std::optional<std::string> added_by;
  std::int64_t created_at = 0;
};

struct Setting {
  std::string key;
  std::string value;
};

// Rows deleted by purge_derived_credentials.
struct PurgeCounts {
  std::uint64_t hub_tokens = 0;
  std::uint64_t access_tokens = 0;
  std::uint64_t refresh_tokens = 0;
  std::uint64_t authorization_codes = 0;
};

// The one clock of the service: whole seconds since 1970-01-01T00:00:00Z, fraction dropped.
std::int64_t now_unix();

// Creates the parent directory, opens the pool (one connection is opened and handed back at
// once), applies the migrations and logs "opened SQLite pool and ran migrations". Throws
// "creating parent directory for SQLite database: {dir}", "invalid SQLite URL: {url}",
// "opening SQLite pool" or "running SQLite migrations" over the cause.
Pool open(std::string_view url);
// The same with other pool limits (tests and benchmarks).
Pool open(std::string_view url, const PoolOptions& options);

// ---- users

User upsert_user(const Pool& pool, std::string_view hub_user_id, const std::optional<std::string>& login,
                 const std::optional<std::string>& email, const std::optional<std::string>& display_name,
                 bool is_admin);
std::optional<User> get_user_by_id(const Pool& pool, std::int64_t id);
std::optional<User> get_user_by_hub_id(const Pool& pool, std::string_view hub_user_id);
std::optional<User> get_user_by_login(const Pool& pool, std::string_view identifier);
std::vector<User> list_users(const Pool& pool);
// Disables the user and revokes all their tokens in one transaction; the number revoked.
std::uint64_t disable_user_and_revoke_tokens(const Pool& pool, std::int64_t user_id);
std::int64_t count_active_access_tokens(const Pool& pool, std::int64_t user_id, std::int64_t now);

// ---- hub tokens (sealed by the callers)

void upsert_hub_token(const Pool& pool, std::int64_t user_id, std::span<const unsigned char> access_token_enc,
                      const std::optional<std::vector<unsigned char>>& refresh_token_enc,
                      std::optional<std::int64_t> expires_at, const std::optional<std::string>& scope);
std::optional<HubToken> get_hub_token(const Pool& pool, std::int64_t user_id);
bool delete_hub_token(const Pool& pool, std::int64_t user_id);
std::uint64_t delete_all_hub_tokens(const Pool& pool);

// ---- OAuth clients, codes and tokens

void insert_oauth_client(const Pool& pool, std::string_view client_id,
                         const std::optional<std::string>& client_secret_hash, std::string_view redirect_uris,
                         const std::optional<std::string>& client_name, const std::optional<std::string>& metadata);
std::optional<OAuthClient> get_oauth_client(const Pool& pool, std::string_view client_id);
void insert_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                               std::int64_t user_id, std::string_view redirect_uri,
                               const std::optional<std::string>& code_challenge,
                               const std::optional<std::string>& scope, std::int64_t expires_at);
std::optional<AuthorizationCode> get_authorization_code(const Pool& pool, std::string_view code_hash);
// Marks a live code used in one conditional update: true exactly when this call changed the row,
// so of concurrent exchanges of one code only one gets true.
bool consume_authorization_code(const Pool& pool, std::string_view code_hash, std::int64_t now);
void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t user_id, const std::optional<std::string>& scope, std::int64_t expires_at);
std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now);
// The bearer check folded into one query: the live token and its user (absent when the row has
// none), read together in one statement. Same context and event as get_valid_access_token, with
// `user_found` added.
struct TokenOwner {
  AccessToken token;
  std::optional<User> user;
};
std::optional<TokenOwner> get_valid_access_token_with_user(const Pool& pool, std::string_view token_hash,
                                                           std::int64_t now);
void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t user_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from);
std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash,
                                                    std::int64_t now);
// Revokes by hash whatever the row's state; an unknown hash changes nothing.
void revoke_refresh_token(const Pool& pool, std::string_view token_hash);
// Spends a live refresh token of `client_id` for rotation in one conditional update: true exactly
// when this call revoked it, so of concurrent rotations of one token only one gets true.
bool rotate_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t now);

// ---- settings and allowlist

std::vector<Setting> list_settings(const Pool& pool);
void set_setting(const Pool& pool, std::string_view key, std::string_view value);
void add_allowlist_entry(const Pool& pool, std::string_view entry, const std::optional<std::string>& added_by);
void remove_allowlist_entry(const Pool& pool, std::string_view entry);
bool is_allowlisted(const Pool& pool, std::string_view entry);
std::vector<AllowlistEntry> list_allowlist(const Pool& pool);

// ---- maintenance

// Deletes codes that expired before `now` or were used, and tokens that expired before `now`;
// the total deleted. Three independent statements: the deletions before a failing one stay.
std::uint64_t sweep_expired(const Pool& pool, std::int64_t now);
// Deletes every Hub grant, code and token in one transaction (users, clients, settings and the
// allowlist stay).
PurgeCounts purge_derived_credentials(const Pool& pool);

}  // namespace vexil_mcp::db
