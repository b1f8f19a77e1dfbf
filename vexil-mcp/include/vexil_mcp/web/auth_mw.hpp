// Bearer authentication of the MCP endpoint: every request to /mcp carries a live access token, or
// is answered 401 with the challenge that leads a client to the protected-resource metadata.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_server.hpp"
#include "vexil_mcp/web/mod.hpp"

namespace vexil_mcp::web::auth_mw {

using web::Principal;

// The token of the first Authorization header: only tab and 0x20-0x7E allowed, scheme exactly
// "Bearer " or "bearer ", the rest trimmed and not empty. Pure.
std::optional<std::string> bearer_token(const platform::http_server::Request& request);

// The bearer lookup of the service: the live token whose SHA-256 hex is its key, joined with its
// user, who must be active. Throws when the database fails.
std::optional<Principal> lookup_in_database(const db::Pool& pool, std::string_view token);

// The 401 answer (body "Unauthorized", WWW-Authenticate challenge); logs the reason at DEBUG.
platform::http_server::Response unauthorized(const AppState& state, std::string_view reason);

// The caller, or the answer to send instead (401 challenge, or 500 when the lookup failed).
std::variant<Principal, platform::http_server::Response> require_bearer(const AppState& state,
                                                                        const platform::http_server::Request& request);

}  // namespace vexil_mcp::web::auth_mw
