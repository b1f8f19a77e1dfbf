/*
 * Signs a browser in through Hub and holds the cookie, redirect and query helpers that the
 * authorize page shares. begin_sign_in seals Hub's state, the PKCE verifier and the return path
 * into a cookie before the browser leaves; handle opens that cookie when Hub sends the browser
 * back. It then exchanges the code, fetches the identity, and lets complete_login decide on
 * admission. On success the same session is sealed again with a user id, and the browser goes on
 * to its return path.
 */
#include "vexil_mcp/web/hub_callback.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_mcp/web/oauth_as.hpp"
#include "vexil_mcp/web/session.hpp"
#include "vexil_mcp/web/user_clients.hpp"

namespace vexil_mcp::web::hub_callback {
namespace {

using oauth_as::bad_request;
using oauth_as::internal_error;
using platform::SecretString;
using platform::http_server::Request;
using platform::http_server::Response;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web::oauth_as";

// A line break in a header value would end the header and start another. Bytes above 0x7F pass;
// control bytes other than tab do not.
bool is_header_safe(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Reads the first Cookie header alone, and the first cookie of that name in it. The value starts
// after the first "=", so looking up "s" in "a=1; s=x=y" gives "x=y".
std::optional<std::string> cookie_value(const std::vector<platform::http_server::Header>& headers,
                                        std::string_view name) {
  const platform::http_server::Header* first = nullptr;
  for (const platform::http_server::Header& header : headers) {
    if (platform::http_server::iequals(header.name, "Cookie")) {
      first = &header;
      break;
    }
  }
  if (first == nullptr) {
    return std::nullopt;
  }
  for (const char c : first->value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) {
      return std::nullopt;
    }
  }
  std::string_view rest = first->value;
  while (true) {
    const std::size_t semicolon = rest.find(';');
    const std::string_view piece = rest.substr(0, semicolon);
    const std::size_t eq = piece.find('=');
    // Pieces without "=" are passed over, and the blanks around names and values are trimmed
    // because cookies are separated by "; ".
    if (eq != std::string_view::npos && platform::http_server::trim_ows(piece.substr(0, eq)) == name) {
      return std::string(platform::http_server::trim_ows(piece.substr(eq + 1)));
    }
    if (semicolon == std::string_view::npos) {
      return std::nullopt;
    }
    rest.remove_prefix(semicolon + 1);
  }
}

// A cookie that cannot be opened counts as no session, so the caller starts a new sign-in instead
// of showing an error.
std::optional<session::BrowserSession> browser_session(const AppState& state, const Request& request) {
  const std::optional<std::string> cookie = cookie_value(request.headers, k_session_cookie);
  if (!cookie) {
    return std::nullopt;
  }
  try {
    return session::open(*state.signer, *cookie, db::now_unix());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The caller supplies the failure answer, so each route can report errors in its own form. The
// sealed cookie must be sent along with hub_url: it holds the state and verifier without which
// handle cannot finish the sign-in.
std::variant<PendingSignIn, Response> begin_sign_in(const AppState& state, std::optional<std::string> return_to,
                                                    FailureAnswer failure) {
  oauth_hub::AuthorizeRequest hub_request;
  try {
    hub_request = state.hub->authorize_url();
  } catch (const std::exception& e) {
    return failure("building Hub authorize URL", e);
  }
  session::BrowserSession browser;
  browser.hub_state = hub_request.state;
  browser.pkce_verifier = std::string(hub_request.pkce_verifier.reveal());
  browser.return_to = std::move(return_to);
  browser.expires_at = db::now_unix() + session::k_pending_lifetime_seconds;
  PendingSignIn pending;
  try {
    pending.sealed_session = session::seal(browser, *state.signer);
  } catch (const std::exception& e) {
    return failure("sealing session", e);
  }
  pending.hub_url = std::move(hub_request.url);
  return pending;
}

// Accepts only paths on this server. Browsers read "//host" and "/\host" as another host, so a
// leading slash alone is not enough; "://" is refused anywhere in the text, even inside a query.
bool is_safe_local_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && !path.starts_with("//") && !path.starts_with("/\\") &&
         path.find("://") == std::string_view::npos;
}

Response redirect_with_cookie(std::string_view location, const std::optional<std::string>& cookie) {
  if (!is_header_safe(location) || (cookie && !is_header_safe(*cookie))) {
    LOG(Level::error, k_target, "refusing a redirect that cannot be sent as a header");
    return Response::text(500, "Internal Server Error");
  }
  Response r = Response::empty(302);
  r.headers.push_back({"Location", std::string(location)});
  if (cookie) {
    // SameSite=Lax still sends the cookie when Hub redirects the browser back by a top-level GET;
    // Strict could withhold it there and the callback would find no session.
    r.headers.push_back(
        {"Set-Cookie", fmt::format("{}={}; Path=/; HttpOnly; Secure; SameSite=Lax", k_session_cookie, *cookie)});
  }
  return r;
}

// Returns one entry per name, in the order given, with an empty optional for a field that is
// absent. Callers index by position. Whatever the parsing throws becomes a 400.
std::variant<std::vector<std::optional<std::string>>, Response> query_params(
    const Request& request, const std::vector<std::string_view>& names) {
  try {
    const std::vector<std::pair<std::string, std::string>> pairs = platform::http_server::parse_form(request.query);
    std::vector<std::optional<std::string>> values;
    values.reserve(names.size());
    for (const std::string_view name : names) {
      values.push_back(platform::http_server::single_field(pairs, name));
    }
    return values;
  } catch (const std::exception& e) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", e.what()));
  }
}

// The bootstrap admin is admitted without a database entry, which lets the first user in while the
// allowlist is empty. Otherwise either login or email may be listed; an identity without an email
// has only its login.
bool is_allowed(const db::Pool& pool, const oauth_hub::HubClient& hub, const oauth_hub::HubIdentity& identity) {
  if (hub.is_bootstrap_admin(identity)) {
    return true;
  }
  if (db::is_allowlisted(pool, identity.login)) {
    return true;
  }
  return identity.email && db::is_allowlisted(pool, *identity.email);
}

// Admission comes before the upsert, so a refused identity leaves no user row behind, and the
// status check comes before storing tokens, so a disabled user's Hub tokens are not kept. Database
// errors are left to the caller.
LoginOutcome complete_login(const db::Pool& pool, const crypto::Crypto& crypto, const oauth_hub::HubClient& hub,
                            const oauth_hub::HubIdentity& identity, const oauth_hub::HubTokens& tokens) {
  if (!is_allowed(pool, hub, identity)) {
    return NotAdmitted{};
  }
  db::User user = db::upsert_user(pool, identity.id, identity.login, identity.email, identity.name,
                                  hub.is_bootstrap_admin(identity));
  if (user.status == "disabled") {
    return Disabled{};
  }
  user_clients::store_hub_tokens(pool, crypto, user.id, tokens);
  return user;
}

Response handle(const AppState& state, const Request& request) {
  auto parsed = query_params(request, {"code", "state", "error"});
  if (Response* refusal = std::get_if<Response>(&parsed)) {
    return std::move(*refusal);
  }
  const auto& params = std::get<std::vector<std::optional<std::string>>>(parsed);
  const std::optional<std::string>& code = params[0];
  const std::optional<std::string>& hub_state = params[1];
  const std::optional<std::string>& error = params[2];
  // Looked at first, because a failed login at Hub comes back with an error and no code, and would
  // otherwise be reported as a missing code.
  if (error) {
    return bad_request(fmt::format("Hub login failed: {}", *error));
  }
  if (!code) {
    return bad_request("missing code on Hub callback");
  }
  if (!hub_state) {
    return bad_request("missing state on Hub callback");
  }
  const std::optional<std::string> cookie = cookie_value(request.headers, k_session_cookie);
  if (!cookie) {
    return bad_request("no browser session for Hub callback");
  }
  session::BrowserSession browser;
  try {
    browser = session::open(*state.signer, *cookie, db::now_unix());
  } catch (const std::exception&) {
    return bad_request("invalid browser session");
  }
  // A session already signed in has spent its state: the same answer of Hub cannot sign in twice.
  if (browser.user_id || *hub_state != browser.hub_state) {
    return bad_request("Hub callback state mismatch");
  }
  oauth_hub::HubTokens tokens;
  try {
    // The verifier comes from the sealed cookie, so the code can be exchanged only for the browser
    // that began this sign-in.
    tokens = state.hub->exchange_code(SecretString(*code), SecretString(browser.pkce_verifier));
  } catch (const std::exception& e) {
    return internal_error("exchanging Hub code", e);
  }
  oauth_hub::HubIdentity identity;
  try {
    identity = state.hub->fetch_identity(tokens.access_token);
  } catch (const std::exception& e) {
    return internal_error("fetching Hub identity", e);
  }
  LoginOutcome outcome;
  try {
    outcome = complete_login(*state.pool, *state.crypto, *state.hub, identity, tokens);
  } catch (const std::exception& e) {
    return internal_error("completing Hub login", e);
  }
  if (std::holds_alternative<NotAdmitted>(outcome)) {
    LOG(Level::warn, k_target, "Hub login denied: identity is not on the allowlist");
    return Response::text(403, "Access denied: not on the allowlist");
  }
  if (std::holds_alternative<Disabled>(outcome)) {
    LOG(Level::warn, k_target, "Hub login denied: the user is disabled");
    return Response::text(403, "Access denied: this account has been disabled");
  }
  const db::User& user = std::get<db::User>(outcome);
  LOG(Level::info, k_target, "Hub login completed; session authenticated", field("user_id", user.id));
  // The return path serves one redirect. Moving from an optional leaves it engaged, so the reset
  // is needed to keep an emptied string out of the new cookie.
  const std::optional<std::string> return_to = std::move(browser.return_to);
  browser.return_to.reset();
  // Setting the user id turns the pending session into a signed-in one. hub_state stays in it,
  // since consent_token is derived from that value.
  browser.user_id = user.id;
  browser.expires_at = db::now_unix() + session::k_signed_in_lifetime_seconds;
  std::string sealed;
  try {
    sealed = session::seal(browser, *state.signer);
  } catch (const std::exception& e) {
    return internal_error("sealing session", e);
  }
  // A missing or non-local return path falls back to a page that always exists.
  const std::string target = return_to && is_safe_local_path(*return_to) ? *return_to : std::string("/healthz");
  return redirect_with_cookie(target, sealed);
}

}  // namespace vexil_mcp::web::hub_callback
