/*
 * Turns the Authorization header of a request into the Principal it acts for, or into the Response
 * that refuses it. require_bearer takes the token out with bearer_token, then resolves it through
 * the state's resolve_token hook when one is set and through lookup_in_database otherwise. A token
 * that is missing, malformed or unresolved ends in unauthorized with a 401, while a lookup that
 * throws ends in a bare 500.
 */
#include "vexil_mcp/web/auth_mw.hpp"

#include "platform/log.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/oauth_as.hpp"

namespace vexil_mcp::web::auth_mw {
namespace {

using platform::http_server::Response;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web::auth_mw";

bool is_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::optional<std::string> bearer_token(const platform::http_server::Request& request) {
  const std::optional<std::string_view> header = request.header("Authorization");
  if (!header) {
    return std::nullopt;
  }
  const std::string_view value = *header;
  // A single byte outside tab and printable ASCII rejects the whole header, before any part of it
  // is read as a token.
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return std::nullopt;
    }
  }
  // Just these two spellings of the scheme pass; "BEARER x" is refused. The seven characters
  // include the space, so "Bearer " alone passes here and is refused further down as empty.
  if (value.size() < 7 || !(value.starts_with("Bearer ") || value.starts_with("bearer "))) {
    return std::nullopt;
  }
  std::string_view rest = value.substr(7);
  while (!rest.empty() && is_space(rest.front())) {
    rest.remove_prefix(1);
  }
  while (!rest.empty() && is_space(rest.back())) {
    rest.remove_suffix(1);
  }
  if (rest.empty()) {
    return std::nullopt;
  }
  return std::string(rest);
}

std::optional<Principal> lookup_in_database(const db::Pool& pool, std::string_view token) {
  // The lookup goes by the SHA-256 of the token, the same form in which issue_token_pair stores
  // it.
  const std::string hash = crypto::sha256_hex(token);
  const std::optional<db::TokenOwner> owner = db::get_valid_access_token_with_user(pool, hash, db::now_unix());
  // A token whose user is gone or not active resolves to nothing, exactly like an unknown token,
  // so disabling a user also stops access tokens already issued.
  if (!owner || !owner->user || owner->user->status != "active") {
    return std::nullopt;
  }
  return Principal{owner->token.user_id, owner->token.client_id, owner->token.scope.value_or("")};
}

Response unauthorized(const AppState& state, std::string_view reason) {
  const std::string metadata = state.config.public_url(".well-known/oauth-protected-resource");
  LOG(Level::debug, k_target, "rejecting unauthenticated /mcp request", field("error", reason));
  Response r = Response::text(401, "Unauthorized");
  // The reason stays in the log; the client gets the same challenge whatever the cause, with the
  // address of the metadata from which it can start authorization.
  r.headers.push_back({"WWW-Authenticate", "Bearer resource_metadata=\"" + metadata +
                                               "\", scope=\"offline_access\", error=\"invalid_token\""});
  return r;
}

std::variant<Principal, Response> require_bearer(const AppState& state,
                                                 const platform::http_server::Request& request) {
  const std::optional<std::string> token = bearer_token(request);
  if (!token) {
    return unauthorized(state, "missing or malformed bearer token");
  }
  std::optional<Principal> principal;
  try {
    // require_pool throws when no database is configured, so it has to be called inside the try to
    // become a 500.
    principal = state.resolve_token ? state.resolve_token(*token) : lookup_in_database(state.require_pool(), *token);
  } catch (const std::exception& e) {
    LOG(Level::error, k_target, "access-token lookup failed", field("error", oauth_as::error_chain(e)));
    return Response::empty(500);
  }
  if (!principal) {
    return unauthorized(state, "the access token is invalid, expired, or revoked");
  }
  return *principal;
}

}  // namespace vexil_mcp::web::auth_mw
