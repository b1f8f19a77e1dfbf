/*
 * Signs users in through Hub with the OAuth authorization-code flow and PKCE, renews their tokens,
 * and reads identities and the service list from Hub's REST interface. Configuration comes from
 * the environment and is turned into endpoint URLs on demand. A sign-in starts with authorize_url,
 * whose verifier the caller must keep for exchange_code; the resulting access token then goes to
 * fetch_identity, and the refresh token later to redeem_refresh_token. The three grants share
 * token_request, the two reads share bearer_get, and both of those end in send. Failures leave as
 * MessageError or, for a failed renewal, as a HubRefreshError with a kind.
 */
#include "vexil_mcp/web/oauth_hub.hpp"

#include <array>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"

namespace vexil_mcp::web::oauth_hub {

// What Hub's JSON answers are read into.
struct RawHubIdentity {
  // Required by the descriptor below, so parse_identity can fall back on it when Hub sends neither
  // login nor email.
  std::string id;
  std::optional<std::string> login;
  std::optional<std::string> name;
  std::optional<std::string> email;
};

struct RawTokenResponse {
  std::string access_token;
  std::string token_type;
  // A lifetime in seconds counted from the answer, not a point in time; hub_tokens_from_response
  // adds the clock to it.
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
};

struct RawErrorResponse {
  // The OAuth error code, such as invalid_grant, which redeem_refresh_token compares to choose a
  // failure kind.
  std::string error;
  std::optional<std::string> error_description;
};

}  // namespace vexil_mcp::web::oauth_hub

// Tells the JSON codec which member fills which field. A required member that is missing makes
// from_text throw, while a missing optional one leaves its std::optional empty. The specialization
// has to come before the first from_text call for its type.
template <>
struct platform::json::Descriptor<vexil_mcp::web::oauth_hub::RawHubIdentity> {
  using R = vexil_mcp::web::oauth_hub::RawHubIdentity;
  static constexpr std::string_view name = "RawHubIdentity";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("login", &R::login, Mode::optional),
      field("name", &R::name, Mode::optional),
      field("email", &R::email, Mode::optional),
  };
};

template <>
struct platform::json::Descriptor<vexil_mcp::web::oauth_hub::RawTokenResponse> {
  using R = vexil_mcp::web::oauth_hub::RawTokenResponse;
  // This name differs from the struct's own, RawTokenResponse; the public TokenResponse is a
  // separate type that token_request fills from this one.
  static constexpr std::string_view name = "TokenResponse";
  static constexpr auto fields = std::tuple{
      field("access_token", &R::access_token, Mode::required),
      field("token_type", &R::token_type, Mode::required),
      field("expires_in", &R::expires_in, Mode::optional),
      field("refresh_token", &R::refresh_token, Mode::optional),
      field("scope", &R::scope, Mode::optional),
  };
};

template <>
struct platform::json::Descriptor<vexil_mcp::web::oauth_hub::RawErrorResponse> {
  using R = vexil_mcp::web::oauth_hub::RawErrorResponse;
  static constexpr std::string_view name = "ErrorResponse";
  static constexpr auto fields = std::tuple{
      field("error", &R::error, Mode::required),
      field("error_description", &R::error_description, Mode::optional),
  };
};

namespace vexil_mcp::web::oauth_hub {
namespace {

using platform::MessageError;
using platform::SecretString;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web::oauth_hub";

// ---- environment ---------------------------------------------------------------------------------

std::optional<std::string> process_env(const std::string& name) {
  // getenv returns a pointer into the process environment, which a later change to the environment
  // may invalidate, so the value is copied into a string before returning.
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

// Throws the same outer message for an unset and a non-UTF-8 variable, with the difference kept in
// the nested exception. An empty value counts as set and is returned, unlike in optional_env.
std::string required_env(const EnvLookup& lookup, const std::string& name) {
  std::optional<std::string> value = lookup(name);
  const std::string message = name + " environment variable is required";
  if (!value) {
    throw MessageError(message, std::make_exception_ptr(MessageError("environment variable not found")));
  }
  if (!platform::text::is_valid_utf8(*value)) {
    throw MessageError(message, std::make_exception_ptr(MessageError("environment variable was not valid unicode")));
  }
  // The optional's content is not itself a local variable, so without std::move the string would
  // be copied.
  return std::move(*value);
}

// Unset, not UTF-8, empty or only white space: absent. Otherwise the value as it is.
std::optional<std::string> optional_env(const EnvLookup& lookup, const std::string& name) {
  std::optional<std::string> value = lookup(name);
  if (!value || !platform::text::is_valid_utf8(*value) || platform::text::trim(*value).empty()) {
    if (value) {
      // The rejected value may come from the client secret's variable, so it is wiped before it is
      // dropped.
      platform::wipe_string(*value);
    }
    return std::nullopt;
  }
  return value;
}

// Splits on runs of Unicode white space and never yields an empty word. For "a  b" the first pass
// takes "a" and leaves pos at 1; the second skips two spaces to pos 3 and takes "b"; the third
// finds nothing left and stops.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (true) {
    const std::string_view rest = platform::text::trim_start(text.substr(pos));
    if (rest.empty()) {
      break;
    }
    // trim_start returns a suffix of the text, so the difference in sizes is the offset where the
    // next word begins.
    pos = text.size() - rest.size();
    std::size_t end = pos;
    while (end < text.size()) {
      // Decoding whole code points lets multi-byte spaces end a word. Bytes that are not valid
      // UTF-8 are kept as part of the word, and the loop relies on decoded.length being at least 1
      // to move on.
      const platform::text::Decoded decoded = platform::text::decode_utf8(text, end);
      if (decoded.valid && platform::text::is_unicode_space(decoded.code_point)) {
        break;
      }
      end += decoded.length;
    }
    words.emplace_back(text.substr(pos, end - pos));
    pos = end;
  }
  return words;
}

// The reverse of split_words, with one space between words: the form OAuth uses for a scope list.
// An empty list gives an empty string.
std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) {
      out += ' ';
    }
    out += word;
  }
  return out;
}

// Removes all trailing slashes, not just one, so "base//" becomes "base" and "/" becomes empty.
// Callers can then add their own slash without doubling it.
std::string without_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

// ---- encoding and randomness ---------------------------------------------------------------------

void ensure_sodium() {
  static std::once_flag once;
  // If the lambda throws, call_once leaves the flag unset, so the next caller tries again.
  // sodium_init returns 1 when the library is already initialised, hence the test for a negative
  // result only.
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      throw MessageError("initialising libsodium failed");
    }
  });
}

// The variant chooses the alphabet and the padding: token_request uses the original one for the
// Basic header, the PKCE values the URL-safe one without padding. sodium_base64_encoded_len counts
// a terminating NUL, which is cut off at the end.
std::string base64(const unsigned char* bytes, std::size_t size, int variant) {
  std::string out(sodium_base64_encoded_len(size, variant), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, size, variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Returns size random bytes as URL-safe text. The size must not exceed 32, the length of the
// buffer. 32 bytes give 43 characters and 16 bytes give 22.
std::string random_base64url(std::size_t size) {
  ensure_sodium();
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), size);
  std::string out = base64(bytes.data(), size, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

// The S256 transform of PKCE: it hashes the verifier's text as sent later in code_verifier, not
// the random bytes behind it. Hub repeats the same computation at the exchange, so both sides must
// work on the same characters.
std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64(digest.data(), digest.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}

// application/x-www-form-urlencoded, as OAuth forms and queries are written.
void append_form_encoded(std::string& out, std::string_view value) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (const char c : value) {
    // The cast matters for bytes above 0x7f: a signed char would be negative and k_hex[byte >> 4]
    // would index outside the table.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '*' ||
        byte == '-' || byte == '.' || byte == '_') {
      out += c;
    } else if (byte == ' ') {
      // Form encoding writes a space as a plus sign, and a literal plus falls to the branch below
      // as %2B. So "a b/c" becomes "a+b%2Fc".
      out += '+';
    } else {
      out += '%';
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0x0f];
    }
  }
}

// Adds the separator only when something is already there, so a form can be built from an empty
// string by repeated calls. Name and value are both encoded here and must be passed raw.
void append_pair(std::string& out, std::string_view name, std::string_view value) {
  if (!out.empty()) {
    out += '&';
  }
  append_form_encoded(out, name);
  out += '=';
  append_form_encoded(out, value);
}

// Joins with an ampersand when the URL already has a query. The query is added as it stands, so it
// must be encoded beforehand.
std::string with_query(std::string_view url, std::string_view query) {
  std::string out(url);
  out += url.find('?') == std::string_view::npos ? '?' : '&';
  out += query;
  return out;
}

// Whole seconds since the epoch, the same unit as expires_in, so that the two can be added. It is
// the default for the client's clock.
std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A failed token request: transport, an OAuth error answer, or an answer that is neither a token
// nor an error. `what()` describes it without any token or body text.
class TokenRequestError : public platform::Error {
 public:
  // An empty oauth_error marks a failure in which no OAuth error object could be read;
  // redeem_refresh_token treats that as transient.
  TokenRequestError(const std::string& description, std::optional<std::string> oauth_error)
      : platform::Error(description), m_oauth_error(std::move(oauth_error)) {}
  const std::optional<std::string>& oauth_error() const noexcept { return m_oauth_error; }

 private:
  std::optional<std::string> m_oauth_error;
};

// The JSON reader's description, which names a position or a member but never holds the text read.
std::string decode_failure(const std::exception& error) {
  return error.what();
}

// Turns any URL that parse_host rejects into a MessageError with the given text, keeping the parse
// error as its cause. The empty string is thrown as a ParseError too, so that it takes the same
// path.
void check_absolute(const std::string& url, const char* message) {
  try {
    if (url.empty()) {
      throw platform::url::ParseError("empty URL");
    }
    platform::url::parse_host(url);
  } catch (const platform::url::ParseError&) {
    throw MessageError(message, std::current_exception());
  }
}

}  // namespace

// ---- configuration -------------------------------------------------------------------------------

std::string join(std::string_view base, std::string_view path) {
  // Slashes are stripped on both sides of the seam and exactly one is put back, so "base/" with
  // "/x" and "base" with "x" both give "base/x". Slashes inside either part stay.
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  std::string out = without_trailing_slashes(base);
  out += '/';
  out += path;
  return out;
}

HubOAuthConfig HubOAuthConfig::from_env() {
  return from_env(process_env);
}

// Reads through the lookup alone, so the same rules apply to any source of names and values. The
// three required variables are read first, and the first bad one ends the call with an exception.
HubOAuthConfig HubOAuthConfig::from_env(const EnvLookup& lookup) {
  HubOAuthConfig config;
  config.issuer = required_env(lookup, "VEXIL_MCP_HUB_ISSUER");
  config.client_id = required_env(lookup, "VEXIL_MCP_HUB_CLIENT_ID");
  config.public_base_url = required_env(lookup, "VEXIL_MCP_PUBLIC_BASE_URL");
  // Leaving the secret unset is a valid setup: token_request then acts as a public client and
  // sends client_id in the form, but client_credentials_token refuses to run.
  if (std::optional<std::string> secret = optional_env(lookup, "VEXIL_MCP_HUB_CLIENT_SECRET")) {
    config.client_secret = SecretString(std::move(*secret));
  }
  config.admin_hub_login = optional_env(lookup, "VEXIL_MCP_ADMIN_HUB_LOGIN");
  if (std::optional<std::string> scope = optional_env(lookup, "VEXIL_MCP_HUB_SCOPE")) {
    // A configured value replaces the default scopes entirely; nothing is merged.
    config.scopes = split_words(*scope);
  } else {
    config.scopes = {"0-0-0-0-0", "offline_access"};
  }
  return config;
}

std::string HubOAuthConfig::scope_string() const {
  return join_words(scopes);
}

std::string HubOAuthConfig::services_url() const {
  return join(issuer, "api/rest/services");
}

std::string HubOAuthConfig::userinfo_url() const {
  return join(issuer, "api/rest/users/me");
}

// Built the same way for authorize_url and exchange_code, because OAuth requires the redirect_uri
// of the exchange to match the one in the authorization request.
std::string HubOAuthConfig::redirect_uri() const {
  return without_trailing_slashes(public_base_url) + "/oauth/hub/callback";
}

// ---- token answers and identity ------------------------------------------------------------------

HubTokens hub_tokens_from_response(const TokenResponse& response, std::int64_t now) {
  HubTokens tokens;
  tokens.access_token = response.access_token;
  tokens.refresh_token = response.refresh_token;
  if (response.expires_in) {
    constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
    // The largest lifetime that can be added to now without overflow. A lifetime at or above it is
    // clamped to the maximum; a smaller one fits in int64, so the cast and the sum are exact. For
    // a negative now the full maximum serves, since adding a negative number cannot overflow
    // upwards.
    const std::uint64_t room = now >= 0 ? static_cast<std::uint64_t>(k_max - now) : static_cast<std::uint64_t>(k_max);
    tokens.expires_at = *response.expires_in >= room ? k_max : now + static_cast<std::int64_t>(*response.expires_in);
  }
  if (response.scope) {
    tokens.scope = join_words(*response.scope);
  }
  return tokens;
}

HubIdentity parse_identity(std::string_view body) {
  RawHubIdentity raw;
  try {
    // Any failure of the reader is wrapped, with the original exception nested as the cause.
    raw = platform::json::from_text<RawHubIdentity>(body);
  } catch (...) {
    throw MessageError("parsing Hub identity JSON", std::current_exception());
  }
  HubIdentity identity;
  // Takes the first present of login, email and id, so identity.login is always filled. This has
  // to run before the moves below, which empty raw.id and raw.email.
  identity.login = raw.login ? *raw.login : raw.email ? *raw.email : raw.id;
  identity.id = std::move(raw.id);
  identity.email = std::move(raw.email);
  identity.name = std::move(raw.name);
  return identity;
}

// ---- refresh errors ------------------------------------------------------------------------------

std::string_view kind_name(HubRefreshFailure kind) {
  switch (kind) {
    case HubRefreshFailure::InvalidGrant:
      return "InvalidGrant";
    case HubRefreshFailure::InvalidClient:
      return "InvalidClient";
    case HubRefreshFailure::Transient:
      return "Transient";
  }
  // Reached only for a value outside the enumerators; it matches refresh_error, which also treats
  // such a value as transient.
  return "Transient";
}

// The message is also kept in m_message, so redeem_refresh_token can take it from one error and
// build another with the same text and its own detail.
HubRefreshError::HubRefreshError(HubRefreshFailure kind, const std::string& message, std::string detail)
    : platform::Error(message), m_kind(kind), m_message(message), m_detail(std::move(detail)) {}

// Holds the wording for each failure kind, without a detail. InvalidGrant asks the user to sign in
// again, InvalidClient points to the operator, and Transient advises a retry.
HubRefreshError HubClient::refresh_error(HubRefreshFailure kind) const {
  switch (kind) {
    case HubRefreshFailure::InvalidGrant:
      return HubRefreshError(kind, fmt::format("Your YouTrack session has expired. Sign in again at {}/authorize to "
                                               "reconnect.",
                                               without_trailing_slashes(m_config.public_base_url)));
    case HubRefreshFailure::InvalidClient:
      return HubRefreshError(
          kind,
          "YouTrack Hub rejected this server's client credentials, so no session can be renewed. The operator must "
          "check that VEXIL_MCP_HUB_CLIENT_SECRET matches the secret on the Hub service record (rotating the secret "
          "in Hub without updating it here causes this).");
    case HubRefreshFailure::Transient:
      break;
  }
  return HubRefreshError(HubRefreshFailure::Transient,
                         "Could not renew your YouTrack session: YouTrack Hub did not answer the refresh. This is "
                         "usually temporary; try again in a moment.");
}

// Gives callers the same error as a refused refresh token, without a request to Hub.
HubRefreshError HubClient::session_expired_error() const {
  return refresh_error(HubRefreshFailure::InvalidGrant);
}

// ---- the client ----------------------------------------------------------------------------------

namespace {

platform::http::Client build_http_client(const HubClient::Limits& limits) {
  platform::http::Options options;
  options.connect_timeout = limits.connect;
  options.timeout = limits.total;
  options.redirects = platform::http::Redirects::none;  // a 3xx from Hub reaches the caller as it is
  try {
    return platform::http::Client(options);
  } catch (...) {
    throw MessageError("building Hub HTTP client", std::current_exception());
  }
}

}  // namespace

// An empty clock is replaced by system_now, so m_clock can be called without a check. The endpoint
// URLs are not checked here but in oauth(), at first use.
HubClient::HubClient(HubOAuthConfig config, Limits limits, Clock clock)
    : m_config(std::move(config)), m_http(build_http_client(limits)), m_clock(clock ? std::move(clock) : system_now) {}

HubClient HubClient::from_env() {
  return HubClient(HubOAuthConfig::from_env());
}

// Every Hub request passes here: the one place that knows the HTTP client's interface.
platform::http::Response HubClient::send(const platform::http::Request& request) const {
  return m_http.send(request);
}

// Builds and checks the three URLs on each call, before anything is sent, so a malformed issuer or
// public base URL fails with a message naming the bad URL instead of as a transport error.
OAuthEndpoints HubClient::oauth() const {
  OAuthEndpoints endpoints{join(m_config.issuer, "api/rest/oauth2/auth"), join(m_config.issuer, "api/rest/oauth2/token"),
                           m_config.redirect_uri()};
  check_absolute(endpoints.auth_url, "invalid Hub auth URL");
  check_absolute(endpoints.token_url, "invalid Hub token URL");
  check_absolute(endpoints.redirect_uri, "invalid Hub redirect URL");
  return endpoints;
}

// Makes no request; it only prepares the URL the browser is sent to. The verifier stays out of the
// URL, where only its hash appears, and must be kept for exchange_code. The state is returned
// apart so it can be compared with the one in the callback.
AuthorizeRequest HubClient::authorize_url() const {
  const OAuthEndpoints endpoints = oauth();
  AuthorizeRequest request;
  request.pkce_verifier = SecretString(random_base64url(32));
  request.state = random_base64url(16);
  std::string query;
  append_pair(query, "response_type", "code");
  append_pair(query, "client_id", m_config.client_id);
  append_pair(query, "state", request.state);
  append_pair(query, "code_challenge", pkce_challenge(request.pkce_verifier.reveal()));
  append_pair(query, "code_challenge_method", "S256");
  append_pair(query, "redirect_uri", endpoints.redirect_uri);
  append_pair(query, "scope", m_config.scope_string());
  request.url = with_query(endpoints.auth_url, query);
  return request;
}

// Takes a form already encoded by the caller, adds the client's authentication and posts it.
// Failures to connect, read or parse, and error answers from Hub, become TokenRequestError, a type
// local to these sources, so each caller catches it and throws a public one.
TokenResponse HubClient::token_request(const OAuthEndpoints& endpoints, const SecretString& form) const {
  platform::http::Request request;
  request.method = platform::http::Method::post;
  request.url = endpoints.token_url;
  request.headers.push_back({"Accept", "application/json"});
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  std::string body(form.reveal());
  if (m_config.client_secret) {
    // client_secret_basic (RFC 6749 section 2.3.1): both parts form-encoded before Base64.
    std::string credentials;
    // Encoding turns a colon in either part into %3A, so the one added between them is the only
    // raw colon. Client id "a:b" with secret "c d" gives "a%3Ab:c+d".
    append_form_encoded(credentials, m_config.client_id);
    credentials += ':';
    append_form_encoded(credentials, m_config.client_secret->reveal());
    request.headers.push_back(
        {"Authorization",
         "Basic " + base64(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                           sodium_base64_VARIANT_ORIGINAL)});
    platform::wipe_string(credentials);
  } else {
    // A public client has nothing to authenticate with, so it only names itself in the form.
    append_pair(body, "client_id", m_config.client_id);
  }
  request.body = std::move(body);

  platform::http::Response response;
  try {
    response = send(request);
  } catch (const platform::http::TransportError& e) {
    platform::wipe_string(*request.body);
    platform::wipe_string(request.headers.back().value);
    throw TokenRequestError(fmt::format("request to Hub's token endpoint failed: {}", e.what()), std::nullopt);
  }
  platform::wipe_string(*request.body);
  // With a secret, Authorization was pushed last, so back() is the header that holds the
  // credentials; a header added after it would be wiped in its place. Without a secret this clears
  // Content-Type, which is no longer needed once the request is sent.
  platform::wipe_string(request.headers.back().value);

  // Only status 200 is read as a token; any other, including other 2xx codes, goes to the error
  // reader below.
  if (response.status == 200) {
    RawTokenResponse raw;
    try {
      raw = platform::json::from_text<RawTokenResponse>(response.body);
    } catch (const std::exception& e) {
      // Even an answer that does not parse may contain tokens, so it is wiped before the throw.
      platform::wipe_string(response.body);
      throw TokenRequestError(fmt::format("Hub answered 200 with an unreadable token response: {}", decode_failure(e)),
                              std::nullopt);
    }
    platform::wipe_string(response.body);
    TokenResponse token;
    token.access_token = SecretString(std::move(raw.access_token));
    token.token_type = std::move(raw.token_type);
    token.expires_in = raw.expires_in;
    if (raw.refresh_token) {
      token.refresh_token = SecretString(std::move(*raw.refresh_token));
    }
    if (raw.scope) {
      token.scope = split_words(*raw.scope);
    }
    return token;
  }

  RawErrorResponse error;
  try {
    error = platform::json::from_text<RawErrorResponse>(response.body);
  } catch (const std::exception& e) {
    // No OAuth error code is attached here, so a gateway's HTML page with status 502, for
    // instance, leads to a transient refresh failure and does not end the session.
    throw TokenRequestError(fmt::format("Hub answered {} without an OAuth error response: {}",
                                        platform::http::status_text(response.status), decode_failure(e)),
                            std::nullopt);
  }
  std::string description = fmt::format("Hub answered {} with error `{}`", platform::http::status_text(response.status), error.error);
  if (error.error_description) {
    description += ": " + *error.error_description;
  }
  // Passing the code separately from the description lets redeem_refresh_token decide without
  // searching the text.
  throw TokenRequestError(description, error.error);
}

// The verifier must be the one authorize_url returned together with the URL that produced this
// code; otherwise the hash Hub stored does not match.
HubTokens HubClient::exchange_code(const SecretString& code, const SecretString& pkce_verifier) const {
  const OAuthEndpoints endpoints = oauth();
  std::string form;
  append_pair(form, "grant_type", "authorization_code");
  append_pair(form, "code", code.reveal());
  append_pair(form, "code_verifier", pkce_verifier.reveal());
  append_pair(form, "redirect_uri", endpoints.redirect_uri);
  TokenResponse response;
  try {
    response = token_request(endpoints, SecretString(std::move(form)));
  } catch (const TokenRequestError& e) {
    throw MessageError(fmt::format("Hub authorization-code exchange failed: {}", e.what()));
  }
  HubTokens tokens = hub_tokens_from_response(response, m_clock());
  // Both arms yield the same Field type, so the log always has an expires_at entry, either a
  // number or "none".
  const platform::log::Field expires_at = tokens.expires_at ? platform::log::field("expires_at", *tokens.expires_at)
                                                            : platform::log::field("expires_at", "none");
  // Logs whether a refresh token came back, not the token itself.
  LOG(Level::info, k_target, "exchanged Hub authorization code for tokens", expires_at,
      field("has_refresh", tokens.refresh_token.has_value()));
  return tokens;
}

HubIdentity HubClient::fetch_identity(const SecretString& access_token) const {
  // The commas are written as %2C because with_query does not encode. The three texts are used in
  // turn for a failed request, an unreadable body and a status outside 2xx.
  const std::string body = bearer_get(with_query(m_config.userinfo_url(), "fields=id%2Clogin%2Cname%2Cemail"),
                                      access_token,
                                      {"requesting Hub identity", "reading Hub identity response body",
                                       "Hub identity request failed"});
  HubIdentity identity = parse_identity(body);
  LOG(Level::info, k_target, "fetched Hub identity", field("hub_user_id", identity.id), field("login", identity.login));
  return identity;
}

HubTokens HubClient::redeem_refresh_token(const SecretString& refresh_token) const {
  const OAuthEndpoints endpoints = oauth();
  std::string form;
  append_pair(form, "grant_type", "refresh_token");
  append_pair(form, "refresh_token", refresh_token.reveal());
  TokenResponse response;
  try {
    response = token_request(endpoints, SecretString(std::move(form)));
  } catch (const TokenRequestError& e) {
    // Transient is the default, so an OAuth error other than the two tested below also suggests a
    // retry rather than a new sign-in.
    HubRefreshFailure kind = HubRefreshFailure::Transient;
    // Comparing an empty optional with a string is false, so failures without an OAuth code need
    // no separate test.
    if (e.oauth_error() == "invalid_grant") {
      kind = HubRefreshFailure::InvalidGrant;
    } else if (e.oauth_error() == "invalid_client") {
      kind = HubRefreshFailure::InvalidClient;
    }
    const HubRefreshError plain = refresh_error(kind);
    // The user-facing message comes from refresh_error, while the technical cause from
    // token_request goes into the detail, apart from it.
    throw HubRefreshError(kind, plain.message(), e.what());
  }
  HubTokens tokens = hub_tokens_from_response(response, m_clock());
  // OAuth lets the server omit the refresh token when the old one stays valid. Carrying the old
  // one over means callers can store the result as it is and still renew next time.
  if (!tokens.refresh_token) {
    tokens.refresh_token = refresh_token;
  }
  return tokens;
}

// Gets a token for the server itself rather than for a user. Nothing is cached, so each call makes
// a new token request.
SecretString HubClient::client_credentials_token() const {
  if (!m_config.client_secret) {
    throw MessageError(
        "reading Hub's service list needs VEXIL_MCP_HUB_CLIENT_SECRET: a public client has no credentials to "
        "authenticate with");
  }
  const OAuthEndpoints endpoints = oauth();
  std::string form;
  append_pair(form, "grant_type", "client_credentials");
  append_pair(form, "scope", "0-0-0-0-0");
  try {
    return token_request(endpoints, SecretString(std::move(form))).access_token;
  } catch (const TokenRequestError& e) {
    throw MessageError(fmt::format("Hub client-credentials grant failed: {}", e.what()));
  }
}

// Makes two requests in turn: one for a token, then one for the list. The second depends on the
// first, so a failed grant ends the call before the list is asked for.
std::vector<hub_scope::HubService> HubClient::list_services() const {
  const SecretString token = client_credentials_token();
  const std::string body = bearer_get(with_query(m_config.services_url(), "fields=id%2Cname%2CapplicationName%2ChomeUrl"),
                                      token,
                                      {"requesting the Hub service list", "reading the Hub service list response body",
                                       "Hub service list request failed"});
  return hub_scope::parse_services(body);
}

// Sends a GET with a bearer token and returns the body of any 2xx answer. The messages let each
// caller name its own operation in the errors.
std::string HubClient::bearer_get(std::string url, const SecretString& token, const BearerGetMessages& messages) const {
  platform::http::Request request;
  request.url = std::move(url);
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token.reveal())});
  request.headers.push_back({"Accept", "application/json"});
  platform::http::Response response;
  try {
    response = send(request);
  } catch (const platform::http::TransportError& e) {
    platform::wipe_string(request.headers.front().value);
    // A status means the answer began and its body could not be read.
    throw MessageError(e.status() != 0 ? messages.reading : messages.requesting, std::current_exception());
  }
  // Authorization was pushed first here, hence front() where token_request uses back(). The order
  // of the two headers must stay as it is for the wipe to reach the token.
  platform::wipe_string(request.headers.front().value);
  if (response.status < 200 || response.status > 299) {
    // The log gets only the status; the response body goes into the exception.
    LOG(Level::warn, k_target, messages.failed, field("status", response.status));
    throw MessageError(
        fmt::format("{} ({}): {}", messages.failed, platform::http::status_text(response.status), response.body));
  }
  return std::move(response.body);
}

// An exact, case-sensitive comparison. Without a configured admin login it is false for everyone.
bool HubClient::is_bootstrap_admin(const HubIdentity& identity) const {
  return m_config.admin_hub_login && *m_config.admin_hub_login == identity.login;
}

}  // namespace vexil_mcp::web::oauth_hub
