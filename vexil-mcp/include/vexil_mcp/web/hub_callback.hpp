// The end of a Hub sign-in: Hub sends the browser back to GET /oauth/hub/callback with a code and
// the state it was given. The state must match the one sealed in the browser's session cookie; the
// code is exchanged with the session's PKCE verifier, the identity read, admitted (bootstrap
// administrator or allowlist) and stored with its Hub grant sealed; the session becomes signed in
// and the browser goes back to where the sign-in started.
//
// Also the small pieces the browser-facing handlers share: reading one cookie and the session it
// carries, the open-redirect guard, the redirect that sets the session cookie, query reading and
// the 400/500 answers.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http_server.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"

namespace vexil_mcp::web::hub_callback {

inline constexpr std::string_view k_session_cookie = "jx_mcp_session";

// The value of the cookie `name` in the first Cookie header: pieces split at ";", each at its first
// "=", both halves trimmed, the first exact name match. Nothing when the header is absent or holds
// a byte outside tab and 0x20-0x7E.
std::optional<std::string> cookie_value(const std::vector<platform::http_server::Header>& headers,
                                        std::string_view name);

// The browser's session from its cookie; nothing when the cookie is absent, forged or expired.
std::optional<session::BrowserSession> browser_session(const AppState& state,
                                                       const platform::http_server::Request& request);

// A Hub sign-in about to start: the Hub authorize URL to send the browser to, and the pending
// session (Hub state, PKCE verifier, where to return afterwards) sealed for its cookie.
struct PendingSignIn {
  std::string hub_url;
  std::string sealed_session;
};

// Builds a PendingSignIn that comes back to `return_to`. When the authorize URL cannot be built
// or the session sealed, the answer `failure` gives for that step ("building Hub authorize URL",
// "sealing session").
using FailureAnswer = platform::http_server::Response (*)(std::string_view step, const std::exception& error);
std::variant<PendingSignIn, platform::http_server::Response> begin_sign_in(const AppState& state,
                                                                           std::optional<std::string> return_to,
                                                                           FailureAnswer failure);

// A path on this service: starts with "/", not "//" nor "/\", and holds no "://".
bool is_safe_local_path(std::string_view path);

// 302 to `location` with an empty body; with `cookie`, sets the session cookie to it (Path=/,
// HttpOnly, Secure, SameSite=Lax, no expiry attribute). A location or cookie holding a control
// character is answered 500 instead: it cannot travel in a header.
platform::http_server::Response redirect_with_cookie(std::string_view location,
                                                     const std::optional<std::string>& cookie);

// The query's single-valued parameters, or the 400 "Failed to deserialize query string: {reason}"
// when it does not decode or repeats one of `names`.
std::variant<std::vector<std::optional<std::string>>, platform::http_server::Response> query_params(
    const platform::http_server::Request& request, const std::vector<std::string_view>& names);

// Sign-in refusals of complete_login.
struct NotAdmitted {};
struct Disabled {};
using LoginOutcome = std::variant<db::User, NotAdmitted, Disabled>;

// The bootstrap administrator, else the allowlist by login, else by e-mail. Throws the database's
// failure.
bool is_allowed(const db::Pool& pool, const oauth_hub::HubClient& hub, const oauth_hub::HubIdentity& identity);

// Admits the identity, upserts the user (is_admin follows the bootstrap setting at every sign-in)
// and stores the Hub grant sealed, unless the user has been disabled. Nothing is written for an
// identity that is not admitted.
LoginOutcome complete_login(const db::Pool& pool, const crypto::Crypto& crypto, const oauth_hub::HubClient& hub,
                            const oauth_hub::HubIdentity& identity, const oauth_hub::HubTokens& tokens);

// GET /oauth/hub/callback.
platform::http_server::Response handle(const AppState& state, const platform::http_server::Request& request);

}  // namespace vexil_mcp::web::hub_callback
