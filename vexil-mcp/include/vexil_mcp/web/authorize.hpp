// GET /authorize: the authorization endpoint (authorization code with PKCE S256) and its consent
// page.
//
// The request is checked (client, exact registered and allowed redirect URI, response type, PKCE);
// a browser without a signed-in session and a stored Hub grant is sent through Hub sign-in first
// and comes back to the same request. Consent cannot be skipped: the page carries an anti-forgery
// value derived from the browser's own session, and a "granted" answer without the matching value
// shows the page again. The consent page may not be framed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http_server.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_as.hpp"
#include "vexil_mcp/web/session.hpp"

namespace vexil_mcp::web::authorize {

// The hidden field of the consent form that carries the anti-forgery value.
inline constexpr std::string_view k_consent_token_field = "consent_token";

struct AuthorizeParams {
  std::optional<std::string> response_type;
  std::optional<std::string> client_id;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> code_challenge;
  std::optional<std::string> code_challenge_method;
  std::optional<std::string> state;
  std::optional<std::string> scope;
  std::optional<std::string> consent;
  std::optional<std::string> consent_token;
};

// RFC 3986 unreserved bytes kept, every other byte "%XX" (upper-case hex).
std::string urlencode(std::string_view text);

// `base` with the present pairs added to its query (form encoding: space as "+"), before any
// fragment; "?" or "&" as the base needs.
std::string append_query(std::string_view base,
                         const std::vector<std::optional<std::pair<std::string, std::string>>>& pairs);

// 302 (no cookie) to the client's redirect URI with `error` and the state when given.
platform::http_server::Response redirect_error(std::string_view redirect_uri, std::string_view error,
                                               const std::optional<std::string>& state);

// The anti-forgery value of this browser session for this client and redirect URI. Pure.
std::string consent_token(const session::SessionSigner& signer, const session::BrowserSession& browser,
                          std::string_view client_id, std::string_view redirect_uri);

// The consent page (status 200, not frameable) for the client row and the request.
platform::http_server::Response render_consent(const db::OAuthClient& client, const AuthorizeParams& params,
                                               const std::string& token);

// True when the stored redirect_uris text is a JSON array of texts holding `uri` byte for byte.
using oauth_as::client_registered_redirect;

// GET /authorize.
platform::http_server::Response handle(const AppState& state, const platform::http_server::Request& request);

}  // namespace vexil_mcp::web::authorize
