#include "vexil_mcp/web/oauth_as.hpp"

#include "platform/json_record.hpp"

namespace vexil_mcp::web::oauth_as {

using platform::http_server::Response;
using Json = platform::json::Json;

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
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string protected_resource_document(const config::HttpConfig& config) {
  Json doc = Json::object();
  doc["resource"] = config.public_base_url;
  doc["authorization_servers"] = Json::array({config.public_base_url});
  doc["bearer_methods_supported"] = Json::array({"header"});
  doc["scopes_supported"] = Json::array({"offline_access"});
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Response authorization_server_metadata(const AppState& state) {
  return Response::json(200, authorization_server_document(state.config));
}

Response protected_resource_metadata(const AppState& state) {
  return Response::json(200, protected_resource_document(state.config));
}

}  // namespace vexil_mcp::web::oauth_as
