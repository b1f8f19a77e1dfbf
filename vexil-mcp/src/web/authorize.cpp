/*
 * Runs the browser side of the authorization-code flow, from a client's request to the redirect
 * that carries the code back. handle validates the client and its redirect URI, then the protocol
 * parameters, then the browser session, and sends a browser without a usable session to Hub. A
 * signed-in user gets a consent page whose hidden fields repeat the request plus a token bound to
 * the session. The answer comes through handle again, passes all the same checks, and only then is
 * a code stored and sent. The server keeps no state between these visits other than the database
 * and the sealed cookie.
 */
#include "vexil_mcp/web/authorize.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/web/hub_callback.hpp"
#include "vexil_mcp/web/oauth_as.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/templates.hpp"

namespace vexil_mcp::web::authorize {
namespace {

using hub_callback::redirect_with_cookie;
using oauth_as::bad_request;
using oauth_as::internal_error;
using oauth_as::is_allowed_redirect;
using platform::http_server::Request;
using platform::http_server::Response;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web::oauth_as";
constexpr std::int64_t k_code_lifetime_seconds = 600;

constexpr char k_hex[] = "0123456789ABCDEF";

// Writes the high half of the byte first, then the low half: 0x2F becomes "%2F".
void percent(std::string& out, unsigned char byte) {
  out += '%';
  out += k_hex[byte >> 4];
  out += k_hex[byte & 0x0F];
}

bool is_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// application/x-www-form-urlencoded serializer of the URL Standard.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      percent(out, c);
    }
  }
  return out;
}

// The parse serves purely as a test and its result is dropped; append_query picks its encoding and
// its handling of fragments by the answer.
bool is_absolute_url(std::string_view text) {
  try {
    (void)platform::url::parse_host(text);
    return true;
  } catch (const platform::url::ParseError&) {
    return false;
  }
}

// A consent page shown inside another site's frame could be overlaid to trick the user into
// clicking, so framing is forbidden both in the older header and in the newer policy. The page
// also contains the consent token, hence no-store.
void no_framing(Response& response) {
  response.headers.push_back({"X-Frame-Options", "DENY"});
  response.headers.push_back({"Content-Security-Policy", "frame-ancestors 'none'"});
  response.headers.push_back({"Cache-Control", "no-store"});
}

Response from_page(const templates::Response& page) {
  Response r;
  r.status = page.status;
  r.body = page.body;
  r.headers.push_back({"Content-Type", page.content_type});
  return r;
}

// Runs through all bytes even after a difference, so the time taken does not tell how much of a
// guess was right. Lengths may differ early: the expected consent token is a hex digest whose
// length is no secret.
bool equal_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Sends the browser to Hub with a fresh pending session that comes back to this very request.
Response start_hub_sign_in(const AppState& state, const Request& request, const AuthorizeParams& params) {
  std::optional<std::string> return_to;
  // The query is stored as it arrived, still encoded, so that the return visit parses to the same
  // values. Looking for "?" in the target covers a request ending in a bare "?", whose query is
  // empty; without either, no return path is stored.
  if (!request.query.empty() || request.target.find('?') != std::string::npos) {
    return_to = "/authorize?" + request.query;
  }
  std::variant<hub_callback::PendingSignIn, Response> pending =
      hub_callback::begin_sign_in(state, std::move(return_to), internal_error);
  if (Response* refusal = std::get_if<Response>(&pending)) {
    return std::move(*refusal);
  }
  const hub_callback::PendingSignIn& sign_in = std::get<hub_callback::PendingSignIn>(pending);
  LOG(Level::info, k_target, "browser session created; redirecting to Hub for login",
      field("client_id", params.client_id.value_or("")));
  return redirect_with_cookie(sign_in.hub_url, sign_in.sealed_session);
}

}  // namespace

// Leaves only letters, digits and "-._~" as they are. Unlike form_encode it writes a space as
// "%20" and keeps "~": "a b~" becomes "a%20b~" here and "a+b%7E" there.
std::string urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      percent(out, c);
    }
  }
  return out;
}

std::string append_query(std::string_view base,
                         const std::vector<std::optional<std::pair<std::string, std::string>>>& pairs) {
  const bool url = is_absolute_url(base);
  std::string added;
  for (const auto& pair : pairs) {
    // An empty entry is skipped, so a caller may pass an optional parameter without filtering the
    // list first.
    if (!pair) {
      continue;
    }
    if (!added.empty()) {
      added += '&';
    }
    added += url ? form_encode(pair->first) + "=" + form_encode(pair->second)
                 : urlencode(pair->first) + "=" + urlencode(pair->second);
  }
  if (!url) {
    return std::string(base) + (base.find('?') != std::string_view::npos ? "&" : "?") + added;
  }
  const std::size_t hash = base.find('#');
  std::string head(base.substr(0, hash));
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : base.substr(hash);
  // With nothing to add, the URL goes back unchanged instead of gaining a trailing "?".
  if (added.empty()) {
    return std::string(base);
  }
  // Three cases: "cb" needs a "?", "cb?x=1" needs an "&", and "cb?" already ends in the separator
  // and needs neither.
  const std::size_t question = head.find('?');
  if (question == std::string::npos) {
    head += '?';
  } else if (question + 1 < head.size()) {
    head += '&';
  }
  return head + added + std::string(fragment);
}

// Sends the browser to redirect_uri without checking it, so call this only after the URI has been
// matched against the client's registration. The client's state goes back with the error so that
// the client can tell which request failed.
Response redirect_error(std::string_view redirect_uri, std::string_view error, const std::optional<std::string>& state) {
  LOG(Level::warn, k_target, "redirecting oauth error to client", field("error", error));
  std::vector<std::optional<std::pair<std::string, std::string>>> pairs;
  pairs.emplace_back(std::pair<std::string, std::string>("error", std::string(error)));
  if (state) {
    pairs.emplace_back(std::pair<std::string, std::string>("state", *state));
  }
  return redirect_with_cookie(append_query(redirect_uri, pairs), std::nullopt);
}

std::string consent_token(const session::SessionSigner& signer, const session::BrowserSession& browser,
                          std::string_view client_id, std::string_view redirect_uri) {
  // Keyed by the server's session key and bound to the session's own random Hub state, so a page of
  // another browser (or another client) never yields a value that this one accepts.
  const std::string material = fmt::format("consent\n{}\n{}\n{}\n{}", browser.hub_state,
                                           browser.user_id.value_or(0), client_id, redirect_uri);
  // The same session, user, client and redirect URI give the same value again, which lets handle
  // recompute the token when the answer arrives instead of storing it. A new Hub sign-in brings a
  // new hub_state and so makes older consent pages stale.
  return crypto::sha256_hex(signer.sign(material));
}

Response render_consent(const db::OAuthClient& client, const AuthorizeParams& params, const std::string& token) {
  templates::ConsentTemplate page;
  page.client_name = client.client_name.value_or("An application");
  page.scope = params.scope.value_or("offline_access");
  page.redirect_uri = params.redirect_uri.value_or("");
  // The form has to repeat the whole authorization request, because handle starts from nothing
  // when the answer arrives. A parameter that handle needs after consent must be listed here too,
  // or it is lost on the second visit.
  const std::pair<const char*, const std::optional<std::string>*> carried[] = {
      {"response_type", &params.response_type},
      {"client_id", &params.client_id},
      {"redirect_uri", &params.redirect_uri},
      {"code_challenge", &params.code_challenge},
      {"code_challenge_method", &params.code_challenge_method},
      {"state", &params.state},
      {"scope", &params.scope},
  };
  for (const auto& [name, value] : carried) {
    // Absent parameters are left out rather than sent empty, so a missing state does not come back
    // as an empty one.
    if (*value) {
      page.hidden.push_back({name, **value});
    }
  }
  page.hidden.push_back({std::string(k_consent_token_field), token});
  Response r = from_page(templates::render(200, page));
  no_framing(r);
  return r;
}

// The order of the checks matters. Until client and redirect URI are verified, errors are answered
// directly with a 400 or 500, since redirecting to an unverified address would make this an open
// redirector. After that, protocol errors go back to the client by redirect. Session and user come
// next, and consent last, because its token depends on all of them.
Response handle(const AppState& state, const Request& request) {
  auto parsed = hub_callback::query_params(
      request, {"response_type", "client_id", "redirect_uri", "code_challenge", "code_challenge_method", "state",
                "scope", "consent", std::string_view(k_consent_token_field)});
  if (Response* refusal = std::get_if<Response>(&parsed)) {
    return std::move(*refusal);
  }
  auto& values = std::get<std::vector<std::optional<std::string>>>(parsed);
  // The values arrive in the order of the names above, so the list, these indices and the fields
  // of AuthorizeParams have to change together.
  AuthorizeParams params{std::move(values[0]), std::move(values[1]), std::move(values[2]),
                         std::move(values[3]), std::move(values[4]), std::move(values[5]),
                         std::move(values[6]), std::move(values[7]), std::move(values[8])};
  if (!params.client_id) {
    return bad_request("missing client_id");
  }
  if (!params.redirect_uri) {
    return bad_request("missing redirect_uri");
  }
  std::optional<db::OAuthClient> client;
  try {
    client = db::get_oauth_client(*state.pool, *params.client_id);
  } catch (const std::exception& e) {
    return internal_error("loading client", e);
  }
  if (!client) {
    return bad_request("unknown client_id");
  }
  const std::string& redirect_uri = *params.redirect_uri;
  // Being registered is not enough: the URI must also pass the current rule for callbacks, so a
  // stored entry that the rule no longer allows stops working.
  if (!client_registered_redirect(client->redirect_uris, redirect_uri) || !is_allowed_redirect(redirect_uri)) {
    return bad_request("redirect_uri does not exactly match a registered, allowed callback");
  }
  // An absent optional compares unequal to the text, so a missing response_type is refused here as
  // well; the same holds for the challenge method below.
  if (params.response_type != "code") {
    return redirect_error(redirect_uri, "unsupported_response_type", params.state);
  }
  if (params.code_challenge_method != "S256" || !params.code_challenge) {
    return redirect_error(redirect_uri, "invalid_request", params.state);
  }

  const std::optional<session::BrowserSession> browser = hub_callback::browser_session(state, request);
  // A session still waiting for Hub has no user_id and counts as not signed in.
  if (!browser || !browser->user_id) {
    return start_hub_sign_in(state, request, params);
  }
  const std::int64_t user_id = *browser->user_id;
  try {
    const std::optional<db::User> user = db::get_user_by_id(*state.pool, user_id);
    // The cookie only proves an earlier sign-in, so the status is read again on each visit; a user
    // disabled since then is stopped here.
    if (!user || user->status != "active") {
      return redirect_error(redirect_uri, "access_denied", params.state);
    }
  } catch (const std::exception& e) {
    return internal_error("loading signed-in user", e);
  }
  try {
    if (!db::get_hub_token(*state.pool, user_id)) {
      LOG(Level::info, k_target, "session has no stored Hub token; re-running the Hub login", field("user_id", user_id));
      return start_hub_sign_in(state, request, params);
    }
  } catch (const std::exception& e) {
    return internal_error("loading stored Hub token", e);
  }

  const std::string token = consent_token(*state.signer, *browser, *params.client_id, redirect_uri);
  if (!params.consent) {
    return render_consent(*client, params, token);
  }
  // An answer that did not come from this browser's own consent page asks again.
  if (!params.consent_token || !equal_constant_time(*params.consent_token, token)) {
    return render_consent(*client, params, token);
  }
  // Checked after the token, so that a refusal too counts only when it comes from this browser's
  // page. Any value but "granted" is a refusal.
  if (*params.consent != "granted") {
    return redirect_error(redirect_uri, "access_denied", params.state);
  }
  const platform::SecretString code = crypto::generate_token();
  try {
    // Only the hash of the code is stored; the code itself leaves in the redirect. Client,
    // redirect URI and challenge are stored with it because token_authorization_code compares them
    // at the exchange. A code issued at 1000 is stored with expiry 1600.
    db::insert_authorization_code(*state.pool, crypto::sha256_hex(code.reveal()), *params.client_id, user_id,
                                  redirect_uri, params.code_challenge, params.scope,
                                  db::now_unix() + k_code_lifetime_seconds);
  } catch (const std::exception& e) {
    return internal_error("issuing authorization code", e);
  }
  LOG(Level::info, k_target, "consent granted; issued authorization code", field("user_id", user_id),
      field("client_id", *params.client_id));
  std::vector<std::optional<std::pair<std::string, std::string>>> pairs;
  pairs.emplace_back(std::pair<std::string, std::string>("code", std::string(code.reveal())));
  if (params.state) {
    pairs.emplace_back(std::pair<std::string, std::string>("state", *params.state));
  }
  // Passing no cookie leaves the browser's session as it is, still signed in for the next
  // authorization.
  return redirect_with_cookie(append_query(redirect_uri, pairs), std::nullopt);
}

}  // namespace vexil_mcp::web::authorize
