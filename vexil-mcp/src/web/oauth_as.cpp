/*
 * Acts as the OAuth authorization server for MCP clients: it publishes the metadata documents,
 * registers clients and trades codes or refresh tokens for token pairs. Each endpoint first
 * decodes its request into a struct or a refusal, then passes the struct to a function that checks
 * it against the database. Both grants load a row, check who it belongs to, spend it in one
 * conditional update, check the user and end in issue_token_pair. Codes and tokens are stored and
 * looked up by SHA-256 hash. The reply helpers, the redirect rules and error_chain also serve the
 * other web modules.
 */
#include "vexil_mcp/web/oauth_as.hpp"

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"

namespace vexil_mcp::web::oauth_as {

using platform::http_server::Request;
using platform::http_server::Response;
using platform::log::Level;
using Json = platform::json::Json;

namespace {

constexpr std::string_view k_target = "vexil_mcp::web::oauth_as";

// The hosted MCP client's two callbacks: the same path on its two hosts.
constexpr std::string_view k_hosted_callbacks[] = {
    "https://claude.ai/api/mcp/auth_callback",
    "https://claude.com/api/mcp/auth_callback",
};

// Writes without indentation. Some of the text comes from clients, and the replace handler turns
// invalid UTF-8 into the replacement character where the default would throw.
std::string compact(const Json& doc) { return doc.dump(-1, ' ', false, Json::error_handler_t::replace); }

// For a body that is valid JSON but has the wrong shape; the reason names the field so the client
// can correct it.
Response unprocessable_json(std::string_view reason) {
  return Response::text(422, fmt::format("Failed to deserialize the JSON body into the target type: {}", reason));
}

// A user who is missing or disabled gets no tokens, whatever they present.
constexpr std::string_view k_user_disabled = "the user's access has been disabled";

}  // namespace

// Clients configure themselves from this document, so it has to agree with the code: the paths
// with the routes of the Router, "code" and "S256" with what authorize::handle accepts, and the
// grants with those that token dispatches.
std::string authorization_server_document(const config::HttpConfig& config) {
  Json doc = Json::object();
  doc["issuer"] = config.public_base_url;
  doc["authorization_endpoint"] = config.public_url("authorize");
  doc["token_endpoint"] = config.public_url("token");
  doc["registration_endpoint"] = config.public_url("register");
  doc["response_types_supported"] = Json::array({"code"});
  doc["grant_types_supported"] = Json::array({"authorization_code", "refresh_token"});
  doc["code_challenge_methods_supported"] = Json::array({"S256"});
  // Only public clients are registered and the token endpoint reads no client secret.
  doc["token_endpoint_auth_methods_supported"] = Json::array({"none"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return compact(doc);
}

// Resource and authorization server carry the same base URL, because this server plays both parts.
// auth_mw::unauthorized points clients here from its 401.
std::string protected_resource_document(const config::HttpConfig& config) {
  Json doc = Json::object();
  doc["resource"] = config.public_base_url;
  doc["authorization_servers"] = Json::array({config.public_base_url});
  doc["bearer_methods_supported"] = Json::array({"header"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return compact(doc);
}

Response authorization_server_metadata(const AppState& state) {
  return Response::json(200, authorization_server_document(state.config));
}

Response protected_resource_metadata(const AppState& state) {
  return Response::json(200, protected_resource_document(state.config));
}

// ---- replies

std::string error_chain(const std::exception& error) {
  // Puts the outer message first and its causes after it, as in "storing failed: connection lost:
  // timed out".
  std::string text = error.what();
  for (const std::string& cause : platform::causes_of(error)) {
    text += ": ";
    text += cause;
  }
  return text;
}

// The description goes both to the client and to the log, so it must not contain a code or a
// token.
Response oauth_json_error(std::uint16_t status, std::string_view error, std::string_view description) {
  LOG(Level::warn, k_target, "oauth error response", field("error", error), field("description", description),
      field("status", status));
  Json doc = Json::object();
  doc["error"] = error;
  doc["error_description"] = description;
  return Response::json(status, compact(doc));
}

Response invalid_grant(std::string_view description) { return oauth_json_error(400, "invalid_grant", description); }

// The client sees only a fixed text; the step and the full chain of causes go to the log. The step
// is used as the log message itself.
Response internal_error(std::string_view step, const std::exception& error) {
  LOG(Level::error, k_target, step, field("error", error_chain(error)));
  return Response::text(500, "Internal Server Error");
}

// Answers in plain text, for browser routes where no OAuth client reads a JSON error. The message
// is both logged and shown.
Response bad_request(std::string_view message) {
  LOG(Level::warn, k_target, "authorization-server request rejected (400)", field("reason", message));
  return Response::text(400, fmt::format("Bad Request: {}", message));
}

Response token_success(std::string_view access_token, std::string_view refresh_token,
                       const std::optional<std::string>& scope) {
  Json doc = Json::object();
  doc["access_token"] = access_token;
  doc["token_type"] = "Bearer";
  // The same constant that issue_token_pair adds to the clock for the stored expiry, so the
  // client's idea of the lifetime matches the database.
  doc["expires_in"] = k_access_token_seconds;
  doc["refresh_token"] = refresh_token;
  doc["scope"] = scope.value_or("offline_access");
  return Response::json(200, compact(doc));
}

// ---- registration

std::variant<RegisterRequest, Response> decode_register_request(const Request& request) {
  std::variant<platform::json::Document, Response> body = platform::http_server::json_body(request);
  if (Response* refusal = std::get_if<Response>(&body)) {
    return std::move(*refusal);
  }
  const platform::json::Document& document = std::get<platform::json::Document>(body);
  const Json& root = document.root();
  if (!root.is_object()) {
    return unprocessable_json("expected an object");
  }
  RegisterRequest decoded;
  // With a repeated key, which value counts would depend on the parser, so duplicates of the two
  // fields read here are refused. Other keys are ignored.
  for (const char* key : {"redirect_uris", "client_name"}) {
    if (document.is_duplicate(root, key)) {
      return unprocessable_json(fmt::format("duplicate field `{}`", key));
    }
  }
  // A missing list is let through as empty, and register_client then answers with the proper OAuth
  // error. An explicit null is not an array and gets a 422 here.
  if (const auto it = root.find("redirect_uris"); it != root.end()) {
    if (!it->is_array()) {
      return unprocessable_json("redirect_uris: expected a sequence");
    }
    for (const Json& uri : *it) {
      if (!uri.is_string()) {
        return unprocessable_json("redirect_uris: expected a string");
      }
      decoded.redirect_uris.push_back(uri.get<std::string>());
    }
  }
  // Here null means the same as absent, unlike in redirect_uris.
  if (const auto it = root.find("client_name"); it != root.end() && !it->is_null()) {
    if (!it->is_string()) {
      return unprocessable_json("client_name: expected a string");
    }
    decoded.client_name = it->get<std::string>();
  }
  return decoded;
}

bool is_allowed_redirect(std::string_view redirect_uri) {
  for (const std::string_view callback : k_hosted_callbacks) {
    if (redirect_uri == callback) {
      return true;
    }
  }
  std::optional<platform::url::Host> host;
  try {
    host = platform::url::parse_host(redirect_uri);
  } catch (const platform::url::ParseError&) {
    return false;
  }
  // The parser accepted an absolute URL, so a scheme ends at the first ":"; schemes compare
  // without case.
  const std::string_view scheme = redirect_uri.substr(0, redirect_uri.find(':'));
  if (scheme.size() != 4 || !platform::http_server::iequals(scheme, "http") || !host) {
    return false;
  }
  // The parsed host is compared whole, not as a prefix of the URI, so a longer name that merely
  // begins with "localhost" is refused. The IPv6 loopback appears in brackets, as the parser
  // returns it.
  return host->text == "127.0.0.1" || host->text == "localhost" || host->text == "[::1]";
}

// Takes the JSON array text that register_client stored. Anything unreadable counts as no match,
// so damaged data refuses the redirect. The comparison is exact: "/cb" and "/cb/" are different
// callbacks, and so are two ports.
bool client_registered_redirect(std::string_view stored_redirect_uris, std::string_view redirect_uri) {
  Json stored;
  try {
    stored = platform::json::Document::parse(stored_redirect_uris).root();
  } catch (const std::exception&) {
    return false;
  }
  if (!stored.is_array()) {
    return false;
  }
  // One entry that is not a string voids the whole list. Checking all of them first also means
  // get_ref below cannot meet another type and throw.
  for (const Json& uri : stored) {
    if (!uri.is_string()) {
      return false;
    }
  }
  for (const Json& uri : stored) {
    if (uri.get_ref<const std::string&>() == redirect_uri) {
      return true;
    }
  }
  return false;
}

Response register_client(const AppState& state, const RegisterRequest& request) {
  if (request.redirect_uris.empty()) {
    return oauth_json_error(400, "invalid_redirect_uri", "at least one redirect_uri is required");
  }
  // One callback outside the rule refuses the whole registration; nothing is stored for the
  // others.
  for (const std::string& uri : request.redirect_uris) {
    if (!is_allowed_redirect(uri)) {
      return oauth_json_error(400, "invalid_redirect_uri",
                              "redirect_uri is not an allowed callback (Claude callback or loopback)");
    }
  }
  // The id comes from the same generator as the tokens but is public: it is logged and returned,
  // and knowing it grants nothing by itself.
  const std::string client_id(crypto::generate_token().reveal());
  std::string uris;
  try {
    // This array text is what client_registered_redirect parses again during authorization, so the
    // two have to keep the same format.
    uris = compact(Json(request.redirect_uris));
  } catch (const std::exception& e) {
    return internal_error("encoding redirect_uris", e);
  }
  try {
    // require_pool throws when no database is configured; inside the try that becomes a 500 like
    // any other storage error.
    db::insert_oauth_client(state.require_pool(), client_id, std::nullopt, uris, request.client_name, std::nullopt);
  } catch (const std::exception& e) {
    return internal_error("registering client", e);
  }
  LOG(Level::info, k_target, "registered oauth client", field("client_id", client_id),
      field("client_name", request.client_name.value_or("")));
  Json doc = Json::object();
  doc["client_id"] = client_id;
  doc["redirect_uris"] = request.redirect_uris;
  // Left out rather than null when none was given: clients that type it as an optional text
  // refuse a null.
  if (request.client_name) {
    doc["client_name"] = *request.client_name;
  }
  doc["token_endpoint_auth_method"] = "none";
  doc["grant_types"] = Json::array({"authorization_code", "refresh_token"});
  doc["response_types"] = Json::array({"code"});
  return Response::json(201, compact(doc));
}

Response register_endpoint(const AppState& state, const Request& request) {
  std::variant<RegisterRequest, Response> decoded = decode_register_request(request);
  if (Response* refusal = std::get_if<Response>(&decoded)) {
    return std::move(*refusal);
  }
  return register_client(state, std::get<RegisterRequest>(decoded));
}

// ---- token endpoint

std::variant<TokenRequest, Response> decode_token_request(const Request& request) {
  std::variant<std::vector<std::pair<std::string, std::string>>, Response> form =
      platform::http_server::form_body(request);
  if (Response* refusal = std::get_if<Response>(&form)) {
    return std::move(*refusal);
  }
  const auto& pairs = std::get<std::vector<std::pair<std::string, std::string>>>(form);
  try {
    // All fields stay optional here, since each grant needs a different set; the two grant
    // functions check for their own. Whatever single_field throws becomes a 422.
    TokenRequest decoded;
    decoded.grant_type = platform::http_server::single_field(pairs, "grant_type");
    decoded.code = platform::http_server::single_field(pairs, "code");
    decoded.redirect_uri = platform::http_server::single_field(pairs, "redirect_uri");
    decoded.client_id = platform::http_server::single_field(pairs, "client_id");
    decoded.code_verifier = platform::http_server::single_field(pairs, "code_verifier");
    decoded.refresh_token = platform::http_server::single_field(pairs, "refresh_token");
    return decoded;
  } catch (const std::exception& e) {
    return Response::text(422, fmt::format("Failed to deserialize form body: {}", e.what()));
  }
}

// Picks the grant by exact, case-sensitive name. Only the presence of grant_type is checked here.
Response token(const AppState& state, const TokenRequest& request) {
  if (!request.grant_type) {
    return oauth_json_error(400, "invalid_request", "missing grant_type");
  }
  if (*request.grant_type == "authorization_code") {
    return token_authorization_code(state, request);
  }
  if (*request.grant_type == "refresh_token") {
    return token_refresh(state, request);
  }
  return oauth_json_error(400, "unsupported_grant_type",
                          fmt::format("unsupported grant_type: {}", *request.grant_type));
}

namespace {

// Nothing when the user may still receive tokens, else the answer to send.
std::optional<Response> refuse_inactive_user(const AppState& state, std::int64_t user_id) {
  // Called after the code or refresh token has been spent, so one presented for an inactive user
  // cannot be tried again later. A failed lookup also returns an answer, so an error never counts
  // as permission.
  std::optional<db::User> user;
  try {
    user = db::get_user_by_id(state.require_pool(), user_id);
  } catch (const std::exception& e) {
    return internal_error("loading user", e);
  }
  if (!user || user->status != "active") {
    return invalid_grant(k_user_disabled);
  }
  return std::nullopt;
}

}  // namespace

// Trades a code from authorize::handle for a token pair. The checks on client, redirect URI and
// PKCE come before the code is consumed, so a request that fails them does not use up the code of
// the rightful client.
Response token_authorization_code(const AppState& state, const TokenRequest& request) {
  if (!request.code || !request.client_id || !request.code_verifier || !request.redirect_uri) {
    return oauth_json_error(400, "invalid_request", "code, client_id, code_verifier, and redirect_uri are required");
  }
  // authorize::handle stored the code under this hash, so hashing the presented code finds the
  // row.
  const std::string hash = crypto::sha256_hex(*request.code);
  const std::int64_t now = db::now_unix();
  std::optional<db::AuthorizationCode> code;
  try {
    code = db::get_authorization_code(state.require_pool(), hash);
  } catch (const std::exception& e) {
    return internal_error("loading authorization code", e);
  }
  if (!code) {
    return invalid_grant("authorization code not found");
  }
  if (code->client_id != *request.client_id) {
    return invalid_grant("authorization code was issued to a different client");
  }
  if (code->redirect_uri != *request.redirect_uri) {
    return invalid_grant("redirect_uri does not match the authorization request");
  }
  // PKCE is mandatory: a row without a challenge fails like a wrong verifier. The verifier proves
  // that the caller is the one who started the flow, which a stolen code alone cannot do.
  if (!code->code_challenge || !crypto::verify_pkce_s256(*request.code_verifier, *code->code_challenge)) {
    return invalid_grant("PKCE verification failed");
  }
  // The one conditional update decides which of concurrent exchanges wins.
  bool consumed = false;
  try {
    // False covers both an expired and a used code. The load above checks neither, so this result
    // must not be skipped.
    consumed = db::consume_authorization_code(state.require_pool(), hash, now);
  } catch (const std::exception& e) {
    return internal_error("consuming authorization code", e);
  }
  if (!consumed) {
    return invalid_grant("authorization code is expired or already used");
  }
  // The user may have been disabled between consent and exchange, so the status is read afresh.
  if (std::optional<Response> refusal = refuse_inactive_user(state, code->user_id)) {
    return std::move(*refusal);
  }
  // The granted scope comes from the stored code, not from this request; the empty last argument
  // marks a pair that does not replace an earlier refresh token.
  return issue_token_pair(state, *request.client_id, code->user_id, code->scope, std::nullopt);
}

// Each refresh token works once: it is revoked here and the reply brings its successor, so a
// client must keep the new one and drop the old.
Response token_refresh(const AppState& state, const TokenRequest& request) {
  if (!request.refresh_token || !request.client_id) {
    return oauth_json_error(400, "invalid_request", "refresh_token and client_id are required");
  }
  const std::string hash = crypto::sha256_hex(*request.refresh_token);
  const std::int64_t now = db::now_unix();
  std::optional<db::RefreshToken> row;
  try {
    row = db::get_valid_refresh_token(state.require_pool(), hash, now);
  } catch (const std::exception& e) {
    return internal_error("loading refresh token", e);
  }
  if (!row) {
    return invalid_grant("refresh token is invalid, expired, or revoked");
  }
  // Checked before the rotation, so that a client presenting another's token gets an error without
  // revoking it.
  if (row->client_id != *request.client_id) {
    return invalid_grant("refresh token was issued to a different client");
  }
  // Spent in one conditional update: of concurrent rotations of one token only one wins, the
  // others find it revoked as a later replay would.
  bool rotated = false;
  try {
    rotated = db::rotate_refresh_token(state.require_pool(), hash, *request.client_id, now);
  } catch (const std::exception& e) {
    return internal_error("revoking rotated refresh token", e);
  }
  // The row was valid a moment ago, so this usually means another request rotated it in between.
  // The client gets the same text as for an unknown token.
  if (!rotated) {
    return invalid_grant("refresh token is invalid, expired, or revoked");
  }
  if (std::optional<Response> refusal = refuse_inactive_user(state, row->user_id)) {
    return std::move(*refusal);
  }
  // The hash of the spent token is stored with its successor, which links the rows of one chain of
  // rotations.
  return issue_token_pair(state, *request.client_id, row->user_id, std::nullopt, hash);
}

// Both grants end here, and the caller must already have spent the code or old token and checked
// the user, since nothing is verified again. The plain tokens exist only in memory and in the
// reply; a lost reply cannot be reproduced from the database.
Response issue_token_pair(const AppState& state, std::string_view client_id, std::int64_t user_id,
                          const std::optional<std::string>& scope, const std::optional<std::string>& rotated_from) {
  // Read anew rather than taken from the caller, so both lifetimes count from the moment of issue.
  const std::int64_t now = db::now_unix();
  const platform::SecretString access = crypto::generate_token();
  const platform::SecretString refresh = crypto::generate_token();
  try {
    db::insert_access_token(state.require_pool(), crypto::sha256_hex(access.reveal()), client_id, user_id, scope,
                            now + k_access_token_seconds);
  } catch (const std::exception& e) {
    return internal_error("storing access token", e);
  }
  try {
    db::insert_refresh_token(state.require_pool(), crypto::sha256_hex(refresh.reveal()), client_id, user_id,
                             now + k_refresh_token_seconds, rotated_from);
  } catch (const std::exception& e) {
    return internal_error("storing refresh token", e);
  }
  LOG(Level::info, k_target, "issued access + refresh token pair", field("user_id", user_id),
      field("client_id", client_id), field("rotated", rotated_from.has_value()));
  return token_success(access.reveal(), refresh.reveal(), scope);
}

Response token_endpoint(const AppState& state, const Request& request) {
  std::variant<TokenRequest, Response> decoded = decode_token_request(request);
  // Refusals and successes meet in one variable so that the header below is set on both.
  Response answer = std::holds_alternative<Response>(decoded) ? std::move(std::get<Response>(decoded))
                                                              : token(state, std::get<TokenRequest>(decoded));
  // Tokens must not be kept by any cache on the way.
  answer.set_header("Cache-Control", "no-store");
  return answer;
}

}  // namespace vexil_mcp::web::oauth_as
