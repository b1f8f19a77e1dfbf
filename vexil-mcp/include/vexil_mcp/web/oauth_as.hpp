// The OAuth metadata documents: the authorization server's (RFC 8414) and the protected
// resource's (RFC 9728), both built afresh from the public base URL on every request.
#pragma once

#include <string>

#include "platform/http_server.hpp"
#include "vexil_mcp/web/mod.hpp"

namespace vexil_mcp::web::oauth_as {

// The documents as compact JSON, members in their fixed order.
std::string authorization_server_document(const config::HttpConfig& config);
std::string protected_resource_document(const config::HttpConfig& config);

platform::http_server::Response authorization_server_metadata(const AppState& state);
platform::http_server::Response protected_resource_metadata(const AppState& state);

}  // namespace vexil_mcp::web::oauth_as
