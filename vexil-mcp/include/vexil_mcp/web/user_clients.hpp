// Per-user YouTrack clients of the HTTP service: each tool call runs with the calling user's own
// Hub access token, read sealed from the state database and refreshed at Hub when it expires
// within 30 seconds or when YouTrack has just refused it.
//
// Refreshes of one user are serialised: Hub rotates refresh tokens, so two concurrent redemptions
// of the same one would leave one caller with a token Hub has already spent. A caller that waited
// for another's refresh re-reads the stored grant and uses it when it is fresh, so concurrent calls
// of one user cost one refresh per expiry. While one call refreshes a token that is due but not yet
// expired, the user's other calls go on with the stored token instead of waiting for Hub; only calls
// holding an expired or refused token wait. Users never wait for each other.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/secret.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"

namespace vexil_mcp::web::user_clients {

// A token expiring within this many seconds is refreshed before it is used.
inline constexpr std::int64_t k_refresh_margin_seconds = 30;

// Seals the access and refresh tokens and replaces the user's stored grant (every field).
void store_hub_tokens(const db::Pool& pool, const crypto::Crypto& crypto, std::int64_t user_id,
                      const oauth_hub::HubTokens& tokens);

// The user's sealed access token opened; throws the cipher's error or "stored Hub access token is
// not valid UTF-8".
platform::SecretString open_access_token(const crypto::Crypto& crypto, const db::HubToken& row);

class UserClients final : public server::PerUserSource {
 public:
  // Redeems a refresh token at Hub (HubClient::redeem_refresh_token in the service).
  using Redeem = std::function<oauth_hub::HubTokens(const platform::SecretString& refresh_token)>;
  using Clock = std::function<std::int64_t()>;

  struct Options {
    std::string youtrack_base_url;
    std::optional<std::string> youtrack_service_id;  // YouTrack's Hub service id, when known
    Clock clock;                                     // unix seconds; db::now_unix when empty
  };

  UserClients(db::Pool pool, std::shared_ptr<const crypto::Crypto> crypto,
              std::shared_ptr<const oauth_hub::HubClient> hub, Options options, Redeem redeem = {});

  // Redeems the stored refresh token and stores the new grant, one refresh per user at a time.
  // `stale_access` is the sealed access token the caller found unusable: when the stored one
  // differs after waiting for the user's turn, another caller has refreshed already and its grant
  // is returned. With none, the stored grant is used when it is no longer due. Throws
  // HubRefreshError (deleting the stored grant for InvalidGrant) or the storage errors.
  oauth_hub::HubTokens refresh_hub_token(std::int64_t user_id,
                                         const std::optional<std::vector<unsigned char>>& stale_access) const;

  std::variant<server::ClientHandle, ErrorData> client_for_user(std::int64_t user_id) const override;
  server::Reauth reauth(std::int64_t user_id) const override;
  std::optional<ErrorData> scope_diagnosis(std::int64_t user_id) const override;

 private:
  std::int64_t now() const;
  bool due(const db::HubToken& row) const;
  // The stored access token, when it has not expired and another call of the user is refreshing it.
  std::optional<platform::SecretString> usable_during_refresh(std::int64_t user_id, const db::HubToken& row) const;
  std::shared_ptr<std::mutex> user_lock(std::int64_t user_id) const;
  oauth_hub::HubTokens redeem_stored(std::int64_t user_id, const db::HubToken& row) const;
  server::ClientHandle make_client(const platform::SecretString& access_token) const;
  oauth_hub::HubRefreshError session_expired() const;

  db::Pool m_pool;
  std::shared_ptr<const crypto::Crypto> m_crypto;
  std::shared_ptr<const oauth_hub::HubClient> m_hub;
  Options m_options;
  Redeem m_redeem;
  // The per-call clients are copies of this one with the user's token. It also holds the YouTrack
  // origin's shared connection pool for the service's life: the per-call clients alone would drop
  // it after every call and connect afresh on the next.
  server::Client m_prototype;
  mutable std::mutex m_locks_mutex;
  // One entry per user who ever refreshed: bounded by the user table.
  mutable std::map<std::int64_t, std::shared_ptr<std::mutex>> m_locks;
};

}  // namespace vexil_mcp::web::user_clients
