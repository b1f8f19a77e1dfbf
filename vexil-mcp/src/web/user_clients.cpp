/*
 * Turns a user id into a YouTrack client that carries that user's stored Hub token, renewing the
 * token through its refresh grant when needed. A call starts at client_for_user, which reads the
 * encrypted token row and uses it as it stands, borrows it while another call refreshes, or
 * refreshes it first. When YouTrack refuses a token, reauth forces a renewal, and scope_diagnosis
 * checks whether the token's audience could have worked at all. Renewals for one user run one at a
 * time under a per-user mutex, and the database row, read again under that lock, decides whether a
 * waiting call still has to contact Hub.
 */
#include "vexil_mcp/web/user_clients.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/hub_scope.hpp"

namespace vexil_mcp::web::user_clients {
namespace {

using oauth_hub::HubRefreshError;
using oauth_hub::HubRefreshFailure;
using oauth_hub::HubTokens;
using platform::MessageError;
using platform::SecretString;
using platform::log::Level;

// The web target carries token refresh and scope messages; the server target carries the outcome
// of resolving or re-authorizing a client for a call.
constexpr std::string_view k_web_target = "vexil_mcp::web";
constexpr std::string_view k_server_target = "vexil_mcp::server";

ErrorData internal(std::string message) {
  return ErrorData{platform::mcp::code::internal_error, std::move(message), std::nullopt};
}

}  // namespace

// Both tokens are encrypted before the upsert, so a failing encryption leaves the stored row
// untouched. A missing refresh token is passed on as an empty optional, which redeem_stored later
// treats as an error.
void store_hub_tokens(const db::Pool& pool, const crypto::Crypto& crypto, std::int64_t user_id,
                      const HubTokens& tokens) {
  const std::vector<unsigned char> access = crypto.encrypt(tokens.access_token.reveal());
  std::optional<std::vector<unsigned char>> refresh;
  if (tokens.refresh_token) {
    refresh = crypto.encrypt(tokens.refresh_token->reveal());
  }
  db::upsert_hub_token(pool, user_id, access, refresh, tokens.expires_at, tokens.scope);
}

// Decryption yields raw bytes, so they are checked here before they reach a client or the JWT
// parser. Throws MessageError, not HubRefreshError, which the callers handle differently.
SecretString open_access_token(const crypto::Crypto& crypto, const db::HubToken& row) {
  SecretString token = crypto.decrypt(row.access_token_enc);
  if (!platform::text::is_valid_utf8(token.reveal())) {
    throw MessageError("stored Hub access token is not valid UTF-8");
  }
  return token;
}

// The hub pointer must not be null even when a redeem function is supplied, because
// session_expired calls through it. m_prototype is built from m_options, so m_options has to stay
// declared before it in the class. The prototype holds an empty token and is never handed out
// itself; make_client derives each user's client from it.
UserClients::UserClients(db::Pool pool, std::shared_ptr<const crypto::Crypto> crypto,
                         std::shared_ptr<const oauth_hub::HubClient> hub, Options options, Redeem redeem)
    : m_pool(std::move(pool)),
      m_crypto(std::move(crypto)),
      m_hub(std::move(hub)),
      m_options(std::move(options)),
      m_redeem(std::move(redeem)),
      m_prototype(m_options.youtrack_base_url, SecretString()) {
  if (!m_redeem) {
    // The raw pointer in the lambda stays valid because m_hub keeps the client alive alongside
    // m_redeem.
    const oauth_hub::HubClient* client = m_hub.get();
    m_redeem = [client](const SecretString& refresh_token) { return client->redeem_refresh_token(refresh_token); };
  }
}

std::int64_t UserClients::now() const { return m_options.clock ? m_options.clock() : db::now_unix(); }

// A token counts as due k_refresh_margin_seconds before it expires, and exactly at that boundary
// too. A row without an expiry is never due, so only reauth can force its renewal.
bool UserClients::due(const db::HubToken& row) const {
  return row.expires_at && now() + k_refresh_margin_seconds >= *row.expires_at;
}

// m_locks_mutex guards only the map lookup and is released before the user's own mutex is taken,
// so a slow refresh for one user doesn't hold up others. The first request for an id creates its
// mutex, and later ones share it.
std::shared_ptr<std::mutex> UserClients::user_lock(std::int64_t user_id) const {
  const std::lock_guard<std::mutex> guard(m_locks_mutex);
  std::shared_ptr<std::mutex>& lock = m_locks[user_id];
  if (!lock) {
    lock = std::make_shared<std::mutex>();
  }
  return lock;
}

HubRefreshError UserClients::session_expired() const { return m_hub->session_expired_error(); }

// Must run with the user's lock held, as refresh_hub_token does, so that two calls don't redeem
// the same refresh token at once.
HubTokens UserClients::redeem_stored(std::int64_t user_id, const db::HubToken& row) const {
  if (!row.refresh_token_enc) {
    throw MessageError("stored Hub token has no refresh token to refresh with");
  }
  SecretString refresh_token = m_crypto->decrypt(*row.refresh_token_enc);
  if (!platform::text::is_valid_utf8(refresh_token.reveal())) {
    throw MessageError("stored refresh token is not valid UTF-8");
  }
  HubTokens tokens;
  try {
    tokens = m_redeem(refresh_token);
  } catch (const HubRefreshError& e) {
    LOG(Level::warn, k_web_target, "Hub token refresh failed", field("user_id", user_id),
        field("kind", oauth_hub::kind_name(e.kind())), field("error", e.detail()));
    // Only an invalid grant removes the row; other failure kinds keep it, so a later call can try
    // again. After the deletion, the next lookup finds no row and reports an expired session.
    if (e.kind() == HubRefreshFailure::InvalidGrant) {
      LOG(Level::info, k_web_target, "Hub rejected the refresh token; deleting the dead Hub token row",
          field("user_id", user_id));
      // A failed deletion is only logged, so that the original Hub error still reaches the caller
      // through the rethrow below.
      try {
        db::delete_hub_token(m_pool, user_id);
      } catch (const std::exception& deletion) {
        LOG(Level::warn, k_web_target, "deleting the dead Hub token row failed", field("user_id", user_id),
            field("error", deletion.what()));
      }
    }
    throw;
  }
  // Hub may answer without a new refresh token. The old one is then carried over, since storing
  // none would make the next refresh fail.
  if (!tokens.refresh_token) {
    tokens.refresh_token = std::move(refresh_token);
  }
  store_hub_tokens(m_pool, *m_crypto, user_id, tokens);
  LOG(Level::info, k_web_target, "refreshed Hub token", field("user_id", user_id),
      field("expires_at", tokens.expires_at ? fmt::format("{}", *tokens.expires_at) : std::string("none")));
  return tokens;
}

// With no stale_access, the token is renewed only if it is due. With one, it is renewed only if
// the row still holds those same encrypted bytes, whatever its expiry says.
HubTokens UserClients::refresh_hub_token(std::int64_t user_id,
                                         const std::optional<std::vector<unsigned char>>& stale_access) const {
  const std::shared_ptr<std::mutex> lock = user_lock(user_id);
  const std::lock_guard<std::mutex> turn(*lock);
  // The row must be read after the lock is gained, because a refresh that ran during the wait has
  // changed it.
  const std::optional<db::HubToken> row = db::get_hub_token(m_pool, user_id);
  if (!row) {
    throw session_expired();
  }
  // Another caller's refresh finished while this one waited: its grant is the fresh one.
  const bool replaced = stale_access && row->access_token_enc != *stale_access;
  // Example: two calls find the same due token and both arrive here. The first redeems and stores
  // a new one; the second then reads a row that is no longer due and returns it without contacting
  // Hub. Tokens returned this way leave refresh_token unset.
  if (replaced || (!stale_access && !due(*row))) {
    HubTokens current;
    current.access_token = open_access_token(*m_crypto, *row);
    current.expires_at = row->expires_at;
    current.scope = row->scope;
    return current;
  }
  return redeem_stored(user_id, *row);
}

std::optional<SecretString> UserClients::usable_during_refresh(std::int64_t user_id, const db::HubToken& row) const {
  // Only a token that has not expired yet may stand in; one past expiry must wait for the new grant.
  if (!row.expires_at || now() >= *row.expires_at) {
    return std::nullopt;
  }
  const std::shared_ptr<std::mutex> lock = user_lock(user_id);
  // The lock is only probed and is released again on return. If another call takes it before this
  // one reaches refresh_hub_token, this call waits there and the row is checked afresh.
  std::unique_lock<std::mutex> turn(*lock, std::try_to_lock);
  if (turn.owns_lock()) {
    return std::nullopt;  // nobody is refreshing: this call does
  }
  // Another call of this user is at Hub right now. Waiting for it would hold this call (and its
  // worker) for a Hub round trip although the stored token still works.
  LOG(Level::debug, k_web_target, "Hub token refresh in flight; using the stored token meanwhile",
      field("user_id", user_id));
  return open_access_token(*m_crypto, row);
}

server::ClientHandle UserClients::make_client(const SecretString& access_token) const {
  return std::make_shared<const server::Client>(m_prototype.with_token(access_token));
}

// Failures come back as ErrorData and are not thrown. A HubRefreshError passes on its own message,
// while other exceptions get a prefix naming the failed step.
std::variant<server::ClientHandle, ErrorData> UserClients::client_for_user(std::int64_t user_id) const {
  try {
    const std::optional<db::HubToken> row = db::get_hub_token(m_pool, user_id);
    if (!row) {
      throw session_expired();
    }
    SecretString access_token;
    if (!due(*row)) {
      access_token = open_access_token(*m_crypto, *row);
    } else if (const std::optional<SecretString> meanwhile = usable_during_refresh(user_id, *row)) {
      access_token = *meanwhile;
    } else {
      LOG(Level::info, k_web_target, "stored Hub token is past expiry; refreshing before the call",
          field("user_id", user_id));
      // Passing no stale token lets the expiry decide again under the lock, so a renewal finished
      // in the meantime is reused.
      access_token = refresh_hub_token(user_id, std::nullopt).access_token;
    }
    server::ClientHandle client = make_client(access_token);
    LOG(Level::debug, k_server_target, "resolved per-user client", field("user_id", user_id));
    return client;
  } catch (const HubRefreshError& e) {
    LOG(Level::warn, k_server_target, "resolving per-user client failed", field("user_id", user_id),
        field("error", e.what()));
    return internal(e.message());
  } catch (const std::exception& e) {
    LOG(Level::warn, k_server_target, "resolving per-user client failed", field("user_id", user_id),
        field("error", e.what()));
    return internal(fmt::format("resolving user client: {}", e.what()));
  }
}

server::Reauth UserClients::reauth(std::int64_t user_id) const {
  LOG(Level::info, k_server_target, "YouTrack rejected the Hub token; forcing a Hub token refresh and retrying once",
      field("user_id", user_id));
  try {
    // The token the refused call most likely used; a refresh by someone else replaces it.
    std::optional<std::vector<unsigned char>> seen;
    if (const std::optional<db::HubToken> row = db::get_hub_token(m_pool, user_id)) {
      seen = row->access_token_enc;
    } else {
      // Empty bytes stand for "no row seen". If the row is still absent, the refresh reports an
      // expired session; if a sign-in has stored one since, its bytes differ and it is used
      // without a redeem.
      seen = std::vector<unsigned char>{};
    }
    const HubTokens tokens = refresh_hub_token(user_id, seen);
    return make_client(tokens.access_token);
  } catch (const HubRefreshError& e) {
    LOG(Level::warn, k_server_target, "forced Hub token refresh failed", field("user_id", user_id),
        field("error", e.what()));
    return internal(e.message());
  } catch (const std::exception& e) {
    LOG(Level::warn, k_server_target, "forced Hub token refresh failed", field("user_id", user_id),
        field("error", e.what()));
    // Failures other than a Hub refresh error, such as a database or decryption problem, give up
    // the retry instead of returning an error of their own.
    return server::NoRetry{};
  }
}

// Returns an error only when the token's audiences were read and the expected service id is not
// among them. An unset id, a missing row, an unreadable token or an exception all give no
// diagnosis. For an expected id "a", audiences "b" and "c" produce the error, while "b" and "a"
// produce none.
std::optional<ErrorData> UserClients::scope_diagnosis(std::int64_t user_id) const {
  if (!m_options.youtrack_service_id) {
    return std::nullopt;
  }
  const std::string& expected = *m_options.youtrack_service_id;
  std::optional<std::vector<std::string>> audiences;
  try {
    const std::optional<db::HubToken> row = db::get_hub_token(m_pool, user_id);
    if (!row) {
      return std::nullopt;
    }
    audiences = hub_scope::jwt_audiences(open_access_token(*m_crypto, *row).reveal());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!audiences) {
    return std::nullopt;
  }
  for (const std::string& audience : *audiences) {
    if (audience == expected) {
      return std::nullopt;
    }
  }
  LOG(Level::warn, k_web_target,
      "the stored Hub token's audience omits YouTrack's service id; the configured Hub scope cannot reach YouTrack",
      field("user_id", user_id), field("expected", expected));
  return internal(fmt::format(
      "YouTrack rejected this server's token because the Hub scope is missing YouTrack's service id (expected "
      "\"{0}\"). No sign-in or retry can fix it: the operator must set VEXIL_MCP_HUB_SCOPE=\"0-0-0-0-0 {0} "
      "offline_access\" and restart the service. See docs/deployment.md.",
      expected));
}

}  // namespace vexil_mcp::web::user_clients
