#include "vexil_mcp/web/auth_mw.hpp"

#include "platform/log.hpp"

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
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return std::nullopt;
    }
  }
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

Response unauthorized(const AppState& state, std::string_view reason) {
  const std::string metadata = state.config.public_url(".well-known/oauth-protected-resource");
  LOG(Level::debug, k_target, "rejecting unauthenticated /mcp request", field("error", reason));
  Response r = Response::text(401, "Unauthorized");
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
    principal = state.resolve_token(*token);
  } catch (const std::exception& e) {
    LOG(Level::error, k_target, "access-token lookup failed", field("error", e.what()));
    return Response::empty(500);
  }
  if (!principal) {
    return unauthorized(state, "the access token is invalid, expired, or revoked");
  }
  return *principal;
}

}  // namespace vexil_mcp::web::auth_mw
