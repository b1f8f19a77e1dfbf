/*
 * Runs the SQLite statements that store users, hub tokens, OAuth clients, codes and tokens,
 * settings and the allowlist, and opens the pool they run on. Most functions hand their SQL to
 * fetch_optional, fetch_all or execute, which enter the pool's reading or writing gate, take a
 * connection, then prepare, bind and step. Work that must succeed as a whole takes the gate itself
 * and runs execute_on inside one Transaction. The pool has to come from open, because that is
 * where the migrations are applied. Expiry checks use the time the caller passes in, while
 * creation and update stamps come from now_unix.
 */
#include "vexil_mcp/db/statements.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_mcp/db/migrations.hpp"

namespace vexil_mcp::db {
namespace {

using platform::MessageError;
using platform::with_context;
using platform::log::Level;

constexpr const char* k_target = "vexil_mcp::db";

// Columns are looked up by name, so SELECT * works whatever the column order, but the initialiser
// is positional and must follow the order of User's own fields. The optional_ readers mark the
// columns that may be NULL.
User read_user(const Query& row) {
  return User{row.integer("id"),           row.text("hub_user_id"),      row.optional_text("login"),
              row.optional_text("email"),  row.optional_text("display_name"), row.boolean("is_admin"),
              row.text("status"),          row.integer("created_at")};
}

HubToken read_hub_token(const Query& row) {
  return HubToken{row.integer("user_id"),         row.bytes("access_token_enc"), row.optional_bytes("refresh_token_enc"),
                  row.optional_integer("expires_at"), row.optional_text("scope"), row.integer("updated_at")};
}

OAuthClient read_oauth_client(const Query& row) {
  return OAuthClient{row.text("client_id"),   row.optional_text("client_secret_hash"), row.text("redirect_uris"),
                     row.optional_text("client_name"), row.integer("created_at"), row.optional_text("metadata")};
}

// Decodes the row as stored, including used and expires_at, so a spent or expired code comes back
// like any other and the caller can tell which it is.
AuthorizationCode read_authorization_code(const Query& row) {
  return AuthorizationCode{row.text("code_hash"),
                           row.text("client_id"),
                           row.integer("user_id"),
                           row.text("redirect_uri"),
                           row.optional_text("code_challenge"),
                           row.optional_text("scope"),
                           row.integer("expires_at"),
                           row.boolean("used")};
}

// Also used on the joined query in get_valid_access_token_with_user, so these six column names
// must stay unaliased there.
AccessToken read_access_token(const Query& row) {
  return AccessToken{row.text("token_hash"),      row.text("client_id"),   row.integer("user_id"),
                     row.optional_text("scope"), row.integer("expires_at"), row.boolean("revoked")};
}

RefreshToken read_refresh_token(const Query& row) {
  return RefreshToken{row.text("token_hash"),  row.text("client_id"),
                      row.integer("user_id"),   row.integer("expires_at"),
                      row.optional_text("rotated_from"), row.boolean("revoked")};
}

AllowlistEntry read_allowlist_entry(const Query& row) {
  return AllowlistEntry{row.text("hub_login_or_email"), row.optional_text("added_by"), row.integer("created_at")};
}

// Runs `sql` with `args` on a pooled connection and decodes the first row, if any.
template <class Read, class... Args>
auto fetch_optional(const Pool& pool, std::string_view sql, Read read, const Args&... args)
    -> std::optional<decltype(read(std::declval<const Query&>()))> {
  // The gate is entered before a connection is taken, and locals are destroyed in reverse order:
  // the statement ends first, then the connection goes back, then the gate opens. Keep these
  // declarations in this order.
  const Pool::GateGuard gate = pool.enter_reading();
  PooledConnection connection = pool.acquire();
  Query query = connection->prepare(sql);
  query.bind_all(args...);
  // No row is a normal outcome, reported as an empty optional and not as an error. Rows after the
  // first are never read, so a query that can match several needs its own ORDER BY to make the
  // choice predictable.
  if (!query.step()) {
    return std::nullopt;
  }
  // Decoding has to happen while the statement still stands on the row. The statement ends when
  // this function returns, so whatever the decoder builds must own its data.
  return read(query);
}

// Decodes each row in the order the SQL gives and returns an empty vector when nothing matches.
// The gate and the connection are held for the whole loop, so this suits small tables.
template <class Read, class... Args>
auto fetch_all(const Pool& pool, std::string_view sql, Read read, const Args&... args)
    -> std::vector<decltype(read(std::declval<const Query&>()))> {
  const Pool::GateGuard gate = pool.enter_reading();
  PooledConnection connection = pool.acquire();
  Query query = connection->prepare(sql);
  query.bind_all(args...);
  std::vector<decltype(read(std::declval<const Query&>()))> rows;
  while (query.step()) {
    rows.push_back(read(query));
  }
  return rows;
}

// Runs a write statement; the number of rows it changed.
template <class... Args>
std::uint64_t execute(const Pool& pool, std::string_view sql, const Args&... args) {
  // Entering the writing gate here is why this helper must not be called while a caller already
  // holds a gate and a transaction: it would also take a second connection, outside that
  // transaction. Such callers use execute_on.
  const Pool::GateGuard gate = pool.enter_writing();
  PooledConnection connection = pool.acquire();
  Query query = connection->prepare(sql);
  query.bind_all(args...);
  // Callers turn this count into an answer: zero rows means that the WHERE clause matched nothing,
  // which is how the consume and rotate functions detect a lost race.
  return query.execute();
}

// Variant of execute for a caller that already holds the writing gate and a connection. It takes
// neither itself, so several calls on one connection belong to the same transaction.
template <class... Args>
std::uint64_t execute_on(Connection& connection, std::string_view sql, const Args&... args) {
  Query query = connection.prepare(sql);
  query.bind_all(args...);
  return query.execute();
}

}  // namespace

// Whole seconds since the Unix epoch, with the fraction dropped: 1700000000.9 becomes 1700000000.
// Stored times and the now arguments must use this same unit to be comparable.
std::int64_t now_unix() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Pool open(std::string_view url) { return open(url, PoolOptions{}); }

Pool open(std::string_view url, const PoolOptions& options) {
  // SQLite creates a missing database file but not its missing directories, so the parent has to
  // exist before the first connection. When the URL yields no parent directory this step is
  // skipped.
  if (const std::optional<std::filesystem::path> dir = parent_dir_for_url(url)) {
    std::error_code error;
    // The error_code overload reports failure through error instead of throwing, and a directory
    // that already exists is not a failure. That lets the code below raise its own message naming
    // the path, with the system's text as the cause.
    std::filesystem::create_directories(*dir, error);
    if (error) {
      throw MessageError(fmt::format("creating parent directory for SQLite database: {}", dir->string()),
                         std::make_exception_ptr(MessageError(error.message())));
    }
  }
  ConnectTarget target = with_context(fmt::format("invalid SQLite URL: {}", url), [&] { return parse_url(url); });
  Pool pool = with_context("opening SQLite pool", [&] {
    // The target is moved into the pool, so it is spent after this line.
    Pool opened(std::move(target), options);
    // Open one connection now, so that an unusable path or file fails here.
    (void)opened.acquire();
    return opened;
  });
  // Runs before the pool is handed out, so no caller can run a statement against an older schema.
  // The connection is local to the lambda and is released before open returns.
  with_context("running SQLite migrations", [&] {
    PooledConnection connection = pool.acquire();
    apply_migrations(*connection, MIGRATOR.migrations());
  });
  LOG(Level::info, k_target, "opened SQLite pool and ran migrations", field("database_url", url));
  return pool;
}

// ---- users

User upsert_user(const Pool& pool, std::string_view hub_user_id, const std::optional<std::string>& login,
                 const std::optional<std::string>& email, const std::optional<std::string>& display_name,
                 bool is_admin) {
  // On a known hub_user_id this refreshes the profile and the admin flag but leaves status and
  // created_at alone, so a disabled user who signs in again stays disabled. Login, email and
  // display name are overwritten even when the new value is empty.
  with_context("upserting user", [&] {
    execute(pool,
            "INSERT INTO users (hub_user_id, login, email, display_name, is_admin, status, created_at) "
            "VALUES (?, ?, ?, ?, ?, 'active', ?) ON CONFLICT(hub_user_id) DO UPDATE SET login = excluded.login, "
            "email = excluded.email, display_name = excluded.display_name, is_admin = excluded.is_admin",
            hub_user_id, login, email, display_name, is_admin, now_unix());
  });
  LOG(Level::info, k_target, "db: upserted user", field("hub_user_id", hub_user_id), field("is_admin", is_admin));
  // The row is read back because the id, and for an existing user the status and created_at, are
  // known only to the database. This is a separate statement after the write gate has been
  // released, so the row can in principle be gone by now, hence the check.
  std::optional<User> user = get_user_by_hub_id(pool, hub_user_id);
  if (!user) {
    throw MessageError("user vanished after upsert");
  }
  return std::move(*user);
}

std::optional<User> get_user_by_id(const Pool& pool, std::int64_t id) {
  std::optional<User> user = with_context("fetching user by id", [&] {
    return fetch_optional(pool, "SELECT * FROM users WHERE id = ?", read_user, id);
  });
  LOG(Level::debug, k_target, "db: get user by id", field("id", id), field("found", user.has_value()));
  return user;
}

std::optional<User> get_user_by_hub_id(const Pool& pool, std::string_view hub_user_id) {
  std::optional<User> user = with_context("fetching user by hub id", [&] {
    return fetch_optional(pool, "SELECT * FROM users WHERE hub_user_id = ?", read_user, hub_user_id);
  });
  LOG(Level::debug, k_target, "db: get user by hub id", field("hub_user_id", hub_user_id),
      field("found", user.has_value()));
  return user;
}

// Matches the identifier against login, email or hub id. ?1 appears three times but is one
// parameter, so a single bound value serves all of them. If different users match, the lowest id
// wins: with "ann" as the login of user 7 and the hub id of user 3, user 3 is returned.
std::optional<User> get_user_by_login(const Pool& pool, std::string_view identifier) {
  std::optional<User> user = with_context("fetching user by login", [&] {
    return fetch_optional(pool,
                          "SELECT * FROM users WHERE login = ?1 OR email = ?1 OR hub_user_id = ?1 ORDER BY id LIMIT 1",
                          read_user, identifier);
  });
  LOG(Level::debug, k_target, "db: get user by login", field("identifier", identifier),
      field("found", user.has_value()));
  return user;
}

// Newest first. created_at has only second resolution, so id breaks ties and keeps the order
// stable for users created in the same second.
std::vector<User> list_users(const Pool& pool) {
  std::vector<User> users = with_context("listing users", [&] {
    return fetch_all(pool, "SELECT * FROM users ORDER BY created_at DESC, id DESC", read_user);
  });
  LOG(Level::debug, k_target, "db: listed users", field("count", users.size()));
  return users;
}

// Disables the user and revokes the tokens in one transaction, so no reader sees a disabled user
// whose tokens still work. An unknown user_id changes nothing and returns 0.
std::uint64_t disable_user_and_revoke_tokens(const Pool& pool, std::int64_t user_id) {
  // Gate, connection and transaction are declared in this order so that they are destroyed in
  // reverse: the transaction ends while its connection is still held, and the gate is left last.
  const Pool::GateGuard gate = with_context("starting revoke transaction", [&] { return pool.enter_writing(); });
  PooledConnection connection = with_context("starting revoke transaction", [&] { return pool.acquire(); });
  Transaction transaction = with_context("starting revoke transaction", [&] { return Transaction(*connection); });
  with_context("disabling user",
               [&] { execute_on(*connection, "UPDATE users SET status = 'disabled' WHERE id = ?", user_id); });
  const std::uint64_t access = with_context("revoking user access tokens", [&] {
    // The revoked = 0 condition keeps tokens that were already revoked out of the count.
    return execute_on(*connection, "UPDATE access_tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0", user_id);
  });
  const std::uint64_t refresh = with_context("revoking user refresh tokens", [&] {
    return execute_on(*connection, "UPDATE refresh_tokens SET revoked = 1 WHERE user_id = ? AND revoked = 0",
                      user_id);
  });
  with_context("committing revoke transaction", [&] { transaction.commit(); });
  // Counts tokens only, not the user row: two live access tokens and one refresh token give 3.
  // Rows that have expired but were never revoked are included.
  const std::uint64_t revoked = access + refresh;
  LOG(Level::info, k_target, "db: disabled user and revoked tokens", field("user_id", user_id),
      field("revoked", revoked));
  return revoked;
}

// Active means not revoked and not past expiry, the same test that get_valid_access_token applies.
std::int64_t count_active_access_tokens(const Pool& pool, std::int64_t user_id, std::int64_t now) {
  const std::int64_t count = with_context("counting active access tokens", [&] {
    const Pool::GateGuard gate = pool.enter_reading();
    PooledConnection connection = pool.acquire();
    Query query = connection->prepare(
        "SELECT COUNT(*) FROM access_tokens WHERE user_id = ? AND revoked = 0 AND expires_at >= ?");
    query.bind_all(user_id, now);
    // The result of step is not checked because COUNT(*) without GROUP BY yields exactly one row,
    // holding 0 when nothing matches.
    query.step();
    return query.first_integer();
  });
  LOG(Level::debug, k_target, "db: counted active access tokens", field("user_id", user_id), field("count", count));
  return count;
}

// ---- hub tokens

void upsert_hub_token(const Pool& pool, std::int64_t user_id, std::span<const unsigned char> access_token_enc,
                      const std::optional<std::vector<unsigned char>>& refresh_token_enc,
                      std::optional<std::int64_t> expires_at, const std::optional<std::string>& scope) {
  // Keeps one row per user: a second call replaces the first. Each field is replaced, so passing
  // no refresh token, expiry or scope clears the stored one and does not keep it. The token bytes
  // are stored as received, so encryption must happen before this call.
  with_context("upserting hub token", [&] {
    execute(pool,
            "INSERT INTO hub_tokens (user_id, access_token_enc, refresh_token_enc, expires_at, scope, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET access_token_enc = "
            "excluded.access_token_enc, refresh_token_enc = excluded.refresh_token_enc, expires_at = "
            "excluded.expires_at, scope = excluded.scope, updated_at = excluded.updated_at",
            user_id, access_token_enc, refresh_token_enc, expires_at, scope, now_unix());
  });
  if (expires_at) {
    LOG(Level::info, k_target, "db: stored encrypted hub token", field("user_id", user_id),
        field("expires_at", *expires_at));
  } else {
    LOG(Level::info, k_target, "db: stored encrypted hub token", field("user_id", user_id));
  }
}

std::optional<HubToken> get_hub_token(const Pool& pool, std::int64_t user_id) {
  std::optional<HubToken> token = with_context("fetching hub token", [&] {
    return fetch_optional(pool, "SELECT * FROM hub_tokens WHERE user_id = ?", read_hub_token, user_id);
  });
  LOG(Level::debug, k_target, "db: get hub token", field("user_id", user_id), field("found", token.has_value()));
  return token;
}

// False means that there was no token to delete, which is not an error.
bool delete_hub_token(const Pool& pool, std::int64_t user_id) {
  const std::uint64_t removed = with_context(
      "deleting hub token", [&] { return execute(pool, "DELETE FROM hub_tokens WHERE user_id = ?", user_id); });
  LOG(Level::info, k_target, "db: deleted hub token", field("user_id", user_id), field("removed", removed));
  return removed > 0;
}

std::uint64_t delete_all_hub_tokens(const Pool& pool) {
  const std::uint64_t removed =
      with_context("deleting all hub tokens", [&] { return execute(pool, "DELETE FROM hub_tokens"); });
  LOG(Level::info, k_target, "db: deleted all hub tokens", field("removed", removed));
  return removed;
}

// ---- OAuth clients, codes and tokens

void insert_oauth_client(const Pool& pool, std::string_view client_id,
                         const std::optional<std::string>& client_secret_hash, std::string_view redirect_uris,
                         const std::optional<std::string>& client_name, const std::optional<std::string>& metadata) {
  // A plain INSERT with no conflict clause, unlike the upserts above: an existing client is not
  // updated through this function.
  with_context("inserting oauth client", [&] {
    execute(pool,
            "INSERT INTO oauth_clients (client_id, client_secret_hash, redirect_uris, client_name, created_at, "
            "metadata) VALUES (?, ?, ?, ?, ?, ?)",
            client_id, client_secret_hash, redirect_uris, client_name, now_unix(), metadata);
  });
  LOG(Level::info, k_target, "db: registered oauth client", field("client_id", client_id));
}

std::optional<OAuthClient> get_oauth_client(const Pool& pool, std::string_view client_id) {
  std::optional<OAuthClient> client = with_context("fetching oauth client", [&] {
    return fetch_optional(pool, "SELECT * FROM oauth_clients WHERE client_id = ?", read_oauth_client, client_id);
  });
  LOG(Level::debug, k_target, "db: get oauth client", field("client_id", client_id),
      field("found", client.has_value()));
  return client;
}

void insert_authorization_code(const Pool& pool, std::string_view code_hash, std::string_view client_id,
                               std::int64_t user_id, std::string_view redirect_uri,
                               const std::optional<std::string>& code_challenge,
                               const std::optional<std::string>& scope, std::int64_t expires_at) {
  // Stores the hash of the code, not the code itself, and starts it as unused. Lookups must
  // therefore hash the presented code in the same way first.
  with_context("inserting authorization code", [&] {
    execute(pool,
            "INSERT INTO authorization_codes (code_hash, client_id, user_id, redirect_uri, code_challenge, scope, "
            "expires_at, used) VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
            code_hash, client_id, user_id, redirect_uri, code_challenge, scope, expires_at);
  });
  LOG(Level::info, k_target, "db: issued authorization code", field("client_id", client_id),
      field("user_id", user_id));
}

// Filters on neither used nor expires_at, so a result does not mean that the code may still be
// redeemed. That decision belongs to consume_authorization_code.
std::optional<AuthorizationCode> get_authorization_code(const Pool& pool, std::string_view code_hash) {
  std::optional<AuthorizationCode> code = with_context("fetching authorization code", [&] {
    return fetch_optional(pool, "SELECT * FROM authorization_codes WHERE code_hash = ?", read_authorization_code,
                          code_hash);
  });
  LOG(Level::debug, k_target, "db: get authorization code", field("found", code.has_value()));
  return code;
}

// Redeems a code at most once. Test and change are one UPDATE, and SQLite runs writers one after
// another, so of two simultaneous calls the first changes one row and returns true, while the
// second finds used = 1, changes none and returns false. Splitting this into a read and a write
// would let both succeed. False covers unknown, used and expired codes alike.
bool consume_authorization_code(const Pool& pool, std::string_view code_hash, std::int64_t now) {
  const bool consumed = with_context("consuming authorization code", [&] {
    return execute(pool, "UPDATE authorization_codes SET used = 1 WHERE code_hash = ? AND used = 0 AND expires_at >= ?",
                   code_hash, now) == 1;
  });
  LOG(Level::info, k_target, "db: consume authorization code", field("consumed", consumed));
  return consumed;
}

void insert_access_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                         std::int64_t user_id, const std::optional<std::string>& scope, std::int64_t expires_at) {
  with_context("inserting access token", [&] {
    execute(pool,
            "INSERT INTO access_tokens (token_hash, client_id, user_id, scope, expires_at, revoked) "
            "VALUES (?, ?, ?, ?, ?, 0)",
            token_hash, client_id, user_id, scope, expires_at);
  });
  LOG(Level::info, k_target, "db: issued access token", field("client_id", client_id), field("user_id", user_id));
}

// Unknown, revoked and expired tokens all give an empty result, with no way to tell them apart.
// The expiry second itself still counts: with expires_at 1000 the token is valid at now 1000 and
// invalid at 1001.
std::optional<AccessToken> get_valid_access_token(const Pool& pool, std::string_view token_hash, std::int64_t now) {
  std::optional<AccessToken> token = with_context("fetching valid access token", [&] {
    return fetch_optional(pool, "SELECT * FROM access_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
                          read_access_token, token_hash, now);
  });
  LOG(Level::debug, k_target, "db: validate access token", field("valid", token.has_value()));
  return token;
}

// Fetches the token and its owner in one query, which saves a second lookup and gives both from
// the same moment. The user's status is returned but not filtered on, so a disabled owner still
// appears here if the token itself is valid.
std::optional<TokenOwner> get_valid_access_token_with_user(const Pool& pool, std::string_view token_hash,
                                                           std::int64_t now) {
  std::optional<TokenOwner> found = with_context("fetching valid access token", [&] {
    return fetch_optional(
        pool,
        "SELECT t.token_hash, t.client_id, t.user_id, t.scope, t.expires_at, t.revoked, u.id AS u_id, "
        "u.hub_user_id AS u_hub_user_id, u.login AS u_login, u.email AS u_email, u.display_name AS u_display_name, "
        "u.is_admin AS u_is_admin, u.status AS u_status, u.created_at AS u_created_at FROM access_tokens t "
        "LEFT JOIN users u ON u.id = t.user_id WHERE t.token_hash = ? AND t.revoked = 0 AND t.expires_at >= ?",
        [](const Query& row) {
          TokenOwner owner{read_access_token(row), std::nullopt};
          // The LEFT JOIN keeps a token whose user row is missing and fills the u_ columns with
          // NULL. A NULL u_id is the sign of that, so the user stays empty instead of reading NULL
          // into the required fields.
          if (row.optional_integer("u_id")) {
            owner.user = User{row.integer("u_id"),          row.text("u_hub_user_id"),
                              row.optional_text("u_login"), row.optional_text("u_email"),
                              row.optional_text("u_display_name"), row.boolean("u_is_admin"),
                              row.text("u_status"),         row.integer("u_created_at")};
          }
          return owner;
        },
        token_hash, now);
  });
  LOG(Level::debug, k_target, "db: validate access token", field("valid", found.has_value()),
      field("user_found", found.has_value() && found->user.has_value()));
  return found;
}

// rotated_from links a token to the one it replaces and is left empty for a token that replaces
// none.
void insert_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t user_id, std::int64_t expires_at,
                          const std::optional<std::string>& rotated_from) {
  with_context("inserting refresh token", [&] {
    execute(pool,
            "INSERT INTO refresh_tokens (token_hash, client_id, user_id, expires_at, rotated_from, revoked) "
            "VALUES (?, ?, ?, ?, ?, 0)",
            token_hash, client_id, user_id, expires_at, rotated_from);
  });
  LOG(Level::info, k_target, "db: issued refresh token", field("client_id", client_id), field("user_id", user_id));
}

// Only a check: it does not claim the token, and another request may rotate it right after.
// rotate_refresh_token makes the binding decision.
std::optional<RefreshToken> get_valid_refresh_token(const Pool& pool, std::string_view token_hash,
                                                    std::int64_t now) {
  std::optional<RefreshToken> token = with_context("fetching valid refresh token", [&] {
    return fetch_optional(pool,
                          "SELECT * FROM refresh_tokens WHERE token_hash = ? AND revoked = 0 AND expires_at >= ?",
                          read_refresh_token, token_hash, now);
  });
  LOG(Level::debug, k_target, "db: validate refresh token", field("valid", token.has_value()));
  return token;
}

// Unconditional, and harmless to repeat. An unknown hash changes no row and raises no error, and
// the caller is not told.
void revoke_refresh_token(const Pool& pool, std::string_view token_hash) {
  with_context("revoking refresh token",
               [&] { execute(pool, "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?", token_hash); });
  LOG(Level::info, k_target, "db: revoked refresh token");
}

// Retires a refresh token so that only one caller can exchange it, with the same single-UPDATE
// approach as consume_authorization_code. The client_id must match as well, so a token presented
// by another client returns false and stays live for its owner. This only revokes the old token;
// its successor is stored separately through insert_refresh_token, and should be stored only after
// a true result.
bool rotate_refresh_token(const Pool& pool, std::string_view token_hash, std::string_view client_id,
                          std::int64_t now) {
  const bool rotated = with_context("revoking refresh token", [&] {
    return execute(pool,
                   "UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ? AND client_id = ? AND revoked = 0 "
                   "AND expires_at >= ?",
                   token_hash, client_id, now) == 1;
  });
  LOG(Level::info, k_target, "db: rotate refresh token", field("rotated", rotated));
  return rotated;
}

// ---- settings and allowlist

std::vector<Setting> list_settings(const Pool& pool) {
  std::vector<Setting> settings = with_context("listing settings", [&] {
    return fetch_all(pool, "SELECT key, value FROM settings ORDER BY key",
                     [](const Query& row) { return Setting{row.text("key"), row.text("value")}; });
  });
  LOG(Level::debug, k_target, "db: listed settings", field("count", settings.size()));
  return settings;
}

// Inserts the key or replaces its value, so repeated calls leave one row per key. The log line
// carries the key but not the value.
void set_setting(const Pool& pool, std::string_view key, std::string_view value) {
  with_context("setting setting", [&] {
    execute(pool, "INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            key, value);
  });
  LOG(Level::info, k_target, "db: set setting", field("key", key));
}

// Adding an entry twice is not an error: added_by takes the latest value, even an empty one, while
// created_at keeps the time of the first addition.
void add_allowlist_entry(const Pool& pool, std::string_view entry, const std::optional<std::string>& added_by) {
  with_context("adding allowlist entry", [&] {
    execute(pool,
            "INSERT INTO allowlist (hub_login_or_email, added_by, created_at) VALUES (?, ?, ?) "
            "ON CONFLICT(hub_login_or_email) DO UPDATE SET added_by = excluded.added_by",
            entry, added_by, now_unix());
  });
  LOG(Level::info, k_target, "db: allowlist entry added", field("entry", entry));
}

// Removing an entry that is not listed succeeds without effect.
void remove_allowlist_entry(const Pool& pool, std::string_view entry) {
  with_context("removing allowlist entry",
               [&] { execute(pool, "DELETE FROM allowlist WHERE hub_login_or_email = ?", entry); });
  LOG(Level::info, k_target, "db: allowlist entry removed", field("entry", entry));
}

// Only the existence of a row matters, so the query selects a constant and the decoder ignores its
// argument. The entry is passed on as given, with no trimming or case folding here, so callers
// must use the same form as when it was added.
bool is_allowlisted(const Pool& pool, std::string_view entry) {
  const bool allowed = with_context("checking allowlist", [&] {
    return fetch_optional(pool, "SELECT 1 FROM allowlist WHERE hub_login_or_email = ?",
                          [](const Query&) { return true; }, entry)
        .has_value();
  });
  LOG(Level::debug, k_target, "db: allowlist check", field("allowed", allowed));
  return allowed;
}

std::vector<AllowlistEntry> list_allowlist(const Pool& pool) {
  std::vector<AllowlistEntry> entries = with_context("listing allowlist", [&] {
    return fetch_all(pool, "SELECT * FROM allowlist ORDER BY created_at DESC", read_allowlist_entry);
  });
  LOG(Level::debug, k_target, "db: listed allowlist", field("count", entries.size()));
  return entries;
}

// ---- maintenance

std::uint64_t sweep_expired(const Pool& pool, std::int64_t now) {
  // The < here is the exact opposite of the >= in the validity checks, so a token that still
  // validates is never swept for the same now. Used codes go at once, even before they expire,
  // because they can't be redeemed again.
  std::uint64_t removed = with_context("sweeping authorization codes", [&] {
    return execute(pool, "DELETE FROM authorization_codes WHERE expires_at < ? OR used = 1", now);
  });
  // Revoked tokens that have not expired are kept until their expiry. Each of the three deletes is
  // its own write, not part of a shared transaction, so if a later one fails the earlier removals
  // stand and the next sweep picks up the rest.
  removed += with_context("sweeping access tokens",
                          [&] { return execute(pool, "DELETE FROM access_tokens WHERE expires_at < ?", now); });
  removed += with_context("sweeping refresh tokens",
                          [&] { return execute(pool, "DELETE FROM refresh_tokens WHERE expires_at < ?", now); });
  // A sweep that removes nothing logs at debug level, which keeps routine runs out of the info
  // log.
  if (removed > 0) {
    LOG(Level::info, k_target, "db: swept expired codes and tokens", field("removed", removed));
  } else {
    LOG(Level::debug, k_target, "db: sweep found nothing to remove");
  }
  return removed;
}

// Empties the four credential tables in one transaction, live rows included, so hub tokens can't
// be gone while tokens issued on top of them remain. Users, registered clients, settings and the
// allowlist are left alone.
PurgeCounts purge_derived_credentials(const Pool& pool) {
  const Pool::GateGuard gate = with_context("starting purge transaction", [&] { return pool.enter_writing(); });
  PooledConnection connection = with_context("starting purge transaction", [&] { return pool.acquire(); });
  Transaction transaction = with_context("starting purge transaction", [&] { return Transaction(*connection); });
  PurgeCounts counts;
  // These deletes go through execute_on and not delete_all_hub_tokens or execute, which would
  // enter the gate again and work on another connection outside this transaction.
  counts.hub_tokens = with_context("purging hub tokens", [&] { return execute_on(*connection, "DELETE FROM hub_tokens"); });
  counts.access_tokens =
      with_context("purging access tokens", [&] { return execute_on(*connection, "DELETE FROM access_tokens"); });
  counts.refresh_tokens =
      with_context("purging refresh tokens", [&] { return execute_on(*connection, "DELETE FROM refresh_tokens"); });
  counts.authorization_codes = with_context(
      "purging authorization codes", [&] { return execute_on(*connection, "DELETE FROM authorization_codes"); });
  // The counts are logged and returned only after the commit has succeeded, so they never describe
  // a purge that did not take effect.
  with_context("committing purge transaction", [&] { transaction.commit(); });
  LOG(Level::info, k_target, "db: purged credentials derived from the Hub client secret",
      field("hub_tokens", counts.hub_tokens), field("access_tokens", counts.access_tokens),
      field("refresh_tokens", counts.refresh_tokens), field("authorization_codes", counts.authorization_codes));
  return counts;
}

}  // namespace vexil_mcp::db
