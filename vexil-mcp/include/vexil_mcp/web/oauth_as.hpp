// The service's own OAuth authorization server: the metadata documents (RFC 8414 and RFC 9728),
// open dynamic client registration (RFC 7591), the token endpoint with the authorization-code
// grant (PKCE S256) and rotating refresh tokens, and the small reply functions they share.
//
// No token, code or secret ever reaches a log line: only client ids, user ids and reasons.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server.hpp"
#include "vexil_mcp/web/mod.hpp"

namespace vexil_mcp::web::oauth_as {

// The documents as compact JSON, members in their fixed order.
std::string authorization_server_document(const config::HttpConfig& config);
std::string protected_resource_document(const config::HttpConfig& config);

platform::http_server::Response authorization_server_metadata(const AppState& state);
platform::http_server::Response protected_resource_metadata(const AppState& state);

// ---- replies

// An error's message followed by its causes, joined by ": " (for log fields).
std::string error_chain(const std::exception& error);

// Logs WARN "oauth error response", then answers `status` with {"error","error_description"}.
platform::http_server::Response oauth_json_error(std::uint16_t status, std::string_view error,
                                                 std::string_view description);
platform::http_server::Response invalid_grant(std::string_view description);
// Logs ERROR with `step` as the message and the error chain; answers 500 "Internal Server Error".
platform::http_server::Response internal_error(std::string_view step, const std::exception& error);
// Logs WARN "authorization-server request rejected (400)"; answers 400 "Bad Request: {message}".
platform::http_server::Response bad_request(std::string_view message);
// 200 with the token answer; `scope` defaults to "offline_access".
platform::http_server::Response token_success(std::string_view access_token, std::string_view refresh_token,
                                              const std::optional<std::string>& scope);

// ---- registration

struct RegisterRequest {
  std::vector<std::string> redirect_uris;
  std::optional<std::string> client_name;
};

// The registration body decoded (other members ignored), or the framework's refusal: 415 for
// another content type, 400 for a text that is not JSON, 422 for JSON of another shape.
std::variant<RegisterRequest, platform::http_server::Response> decode_register_request(
    const platform::http_server::Request& request);

// A hosted client's fixed callback, or an http URL on a loopback host (any port and path).
bool is_allowed_redirect(std::string_view redirect_uri);
// Whether `redirect_uri` is byte for byte one of the client's stored URIs (a JSON array of texts;
// anything else registers nothing).
bool client_registered_redirect(std::string_view stored_redirect_uris, std::string_view redirect_uri);

platform::http_server::Response register_client(const AppState& state, const RegisterRequest& request);
// POST /register: decoding, then register_client.
platform::http_server::Response register_endpoint(const AppState& state, const platform::http_server::Request& request);

// ---- token endpoint

struct TokenRequest {
  std::optional<std::string> grant_type;
  std::optional<std::string> code;
  std::optional<std::string> redirect_uri;
  std::optional<std::string> client_id;
  std::optional<std::string> code_verifier;
  std::optional<std::string> refresh_token;
};

// The form decoded (other fields ignored; a field given twice is refused), or the framework's
// refusal (415, 422).
std::variant<TokenRequest, platform::http_server::Response> decode_token_request(
    const platform::http_server::Request& request);

platform::http_server::Response token(const AppState& state, const TokenRequest& request);
platform::http_server::Response token_authorization_code(const AppState& state, const TokenRequest& request);
platform::http_server::Response token_refresh(const AppState& state, const TokenRequest& request);
platform::http_server::Response issue_token_pair(const AppState& state, std::string_view client_id,
                                                 std::int64_t user_id, const std::optional<std::string>& scope,
                                                 const std::optional<std::string>& rotated_from);
// POST /token: decoding, then token; every answer carries "Cache-Control: no-store".
platform::http_server::Response token_endpoint(const AppState& state, const platform::http_server::Request& request);

// Lifetimes of what the token endpoint issues, in seconds.
inline constexpr std::int64_t k_access_token_seconds = 3600;
inline constexpr std::int64_t k_refresh_token_seconds = 2'592'000;

}  // namespace vexil_mcp::web::oauth_as
