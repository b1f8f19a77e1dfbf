// The client side of YouTrack Hub: settings, sign-in with PKCE, identity, token refresh and the
// service's own client-credentials token.
//
// The service keeps no passwords: users sign in at Hub and YouTrack is called with each user's
// own Hub access token. Every Hub request goes through one HTTP client that never follows
// redirects and has time limits (connect 30 s, whole request 60 s), so a hanging Hub fails a
// request instead of holding it. Tokens, codes and the client secret are held as SecretString and
// never reach a log line or an error text. One HubClient is shared read-only; any thread may call
// any operation at any time (each builds its OAuth endpoints afresh and holds no lock).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/secret.hpp"
#include "vexil_mcp/hub_scope.hpp"

namespace vexil_mcp::web::oauth_hub {

// Looks up an environment variable: nullopt when unset. The bytes are returned as they are.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// `base` without its trailing "/"s, one "/", `path` without its leading "/"s. Never fails.
std::string join(std::string_view base, std::string_view path);

struct HubOAuthConfig {
  std::string issuer;           // Hub's base URL, as configured
  std::string client_id;        // this service's client id in Hub
  std::string public_base_url;  // the service's own public base URL, as configured
  std::vector<std::string> scopes;
  std::optional<platform::SecretString> client_secret;  // absent: a public client
  std::optional<std::string> admin_hub_login;            // the bootstrap administrator's login

  // Reads VEXIL_MCP_HUB_ISSUER, VEXIL_MCP_HUB_CLIENT_ID and VEXIL_MCP_PUBLIC_BASE_URL (required;
  // "<NAME> environment variable is required" when unset or not UTF-8), VEXIL_MCP_HUB_CLIENT_SECRET
  // and VEXIL_MCP_ADMIN_HUB_LOGIN (blank counts as unset) and VEXIL_MCP_HUB_SCOPE (its words;
  // blank or unset gives "0-0-0-0-0 offline_access"). Throws platform::Error.
  static HubOAuthConfig from_env();
  static HubOAuthConfig from_env(const EnvLookup& lookup);

  std::string scope_string() const;   // the scopes joined by single spaces
  std::string services_url() const;   // issuer + "api/rest/services"
  std::string userinfo_url() const;   // issuer + "api/rest/users/me"
  std::string redirect_uri() const;   // public base URL + "/oauth/hub/callback"
};

// One Hub grant, as stored and as returned to callers.
struct HubTokens {
  platform::SecretString access_token;
  std::optional<platform::SecretString> refresh_token;
  std::optional<std::int64_t> expires_at;  // unix seconds; absent when Hub sent no expires_in
  std::optional<std::string> scope;        // granted scopes joined by single spaces
};

// A successful answer of Hub's token endpoint (RFC 6749 section 5.1).
struct TokenResponse {
  platform::SecretString access_token;
  std::string token_type;
  std::optional<std::uint64_t> expires_in;
  std::optional<platform::SecretString> refresh_token;
  std::optional<std::vector<std::string>> scope;  // the words of `scope`
};

// `now + expires_in`, saturating at the largest time rather than overflowing.
HubTokens hub_tokens_from_response(const TokenResponse& response, std::int64_t now);

struct HubIdentity {
  std::string id;                    // Hub's user id
  std::string login;                 // login, else email, else id
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// Reads the current-user answer (`id` required; `login`, `name`, `email` optional texts). Throws
// "parsing Hub identity JSON" with the reader's error as cause.
HubIdentity parse_identity(std::string_view body);

// Why a refresh failed, as far as the person at the assistant needs to know.
enum class HubRefreshFailure { InvalidGrant, InvalidClient, Transient };

std::string_view kind_name(HubRefreshFailure kind);  // "InvalidGrant", ...

// A refresh that failed, or a user without a grant. what() is the message for the end user alone;
// detail() is the description of the failure for the log (never shown to the user, never holding
// a token).
class HubRefreshError : public platform::Error {
 public:
  HubRefreshError(HubRefreshFailure kind, const std::string& message, std::string detail = {});

  HubRefreshFailure kind() const noexcept { return m_kind; }
  const std::string& message() const noexcept { return m_message; }
  const std::string& detail() const noexcept { return m_detail; }

 private:
  HubRefreshFailure m_kind;
  std::string m_message;
  std::string m_detail;
};

// What the browser is sent to, and what the session keeps to finish the sign-in.
struct AuthorizeRequest {
  std::string url;
  std::string state;                      // 22 base64url characters
  platform::SecretString pkce_verifier;   // 43 base64url characters
};

// Hub's OAuth endpoints and how this service authenticates at the token endpoint.
struct OAuthEndpoints {
  std::string auth_url;
  std::string token_url;
  std::string redirect_uri;
};

class HubClient {
 public:
  struct Limits {
    std::chrono::milliseconds connect{30'000};
    std::chrono::milliseconds total{60'000};
  };
  using Clock = std::function<std::int64_t()>;  // unix seconds

  // Throws "building Hub HTTP client" (the HTTP client's error as cause). `clock` defaults to the
  // system clock.
  explicit HubClient(HubOAuthConfig config, Limits limits, Clock clock = {});
  explicit HubClient(HubOAuthConfig config) : HubClient(std::move(config), Limits{}) {}
  static HubClient from_env();

  const HubOAuthConfig& config() const noexcept { return m_config; }

  // The endpoints, each checked to be an absolute URL. Throws "invalid Hub auth URL", "invalid Hub
  // token URL" or "invalid Hub redirect URL" (the parser's error as cause), in that order.
  OAuthEndpoints oauth() const;

  // The authorize URL with a fresh state and PKCE S256 challenge. Throws the errors of oauth().
  AuthorizeRequest authorize_url() const;

  // Redeems an authorization code. Throws "Hub authorization-code exchange failed: {description}".
  HubTokens exchange_code(const platform::SecretString& code, const platform::SecretString& pkce_verifier) const;

  // The signed-in user. Throws "requesting Hub identity" (transport error as cause), "Hub identity
  // request failed ({status} {reason}): {body}" or the error of parse_identity.
  HubIdentity fetch_identity(const platform::SecretString& access_token) const;

  // Redeems a refresh token at Hub. On success the grant keeps `refresh_token` when Hub sent no
  // new one. Throws the errors of oauth() or a HubRefreshError of the kind Hub's answer gives
  // (invalid_grant, invalid_client, anything else Transient). Logs nothing and stores nothing:
  // the caller logs the failure with its user and deletes a dead grant.
  HubTokens redeem_refresh_token(const platform::SecretString& refresh_token) const;

  // The service's own token for Hub's API (scope "0-0-0-0-0"). Throws when no client secret is
  // configured, the errors of oauth(), or "Hub client-credentials grant failed: {description}".
  platform::SecretString client_credentials_token() const;

  // Hub's service list, read with client_credentials_token(). Throws that function's errors,
  // "requesting the Hub service list", "Hub service list request failed ({status} {reason}):
  // {body}" or the errors of hub_scope::parse_services.
  std::vector<hub_scope::HubService> list_services() const;

  bool is_bootstrap_admin(const HubIdentity& identity) const;

  HubRefreshError refresh_error(HubRefreshFailure kind) const;
  HubRefreshError session_expired_error() const;  // refresh_error(InvalidGrant)

 private:
  platform::http::Response send(const platform::http::Request& request) const;
  // POSTs a form-encoded grant (client authentication added here) to the token endpoint.
  TokenResponse token_request(const OAuthEndpoints& endpoints, const platform::SecretString& form) const;
  // GETs a JSON resource with the token as bearer; the body of a 2xx answer. Throws `requesting`
  // or `reading` (transport error as cause) or "{failed} ({status} {reason}): {body}".
  struct BearerGetMessages {
    const char* requesting;
    const char* reading;
    const char* failed;
  };
  std::string bearer_get(std::string url, const platform::SecretString& token, const BearerGetMessages& messages) const;

  HubOAuthConfig m_config;
  platform::http::Client m_http;
  Clock m_clock;
};

}  // namespace vexil_mcp::web::oauth_hub
