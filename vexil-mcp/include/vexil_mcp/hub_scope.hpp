// Hub's service list and the checks of the Hub scope that the service asks for at sign-in.
//
// A Hub access token is accepted by YouTrack only when the scope it was issued for names
// YouTrack's service id in Hub. With a wrong scope, sign-in succeeds and every YouTrack call then
// fails with 401; these functions let start-up refuse such a scope, and let a refused call explain
// itself. Everything here is pure: any thread may call it. The Hub requests themselves are
// HubClient::list_services and HubClient::client_credentials_token (web/oauth_hub.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace vexil_mcp::hub_scope {

// One entry of Hub's service list, in Hub's order; an absent or null member is nullopt.
struct HubService {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> application_name;  // "YouTrack" for a YouTrack instance
  std::optional<std::string> home_url;
};

// The service list document: a JSON array of entries, or an object whose `services` member holds
// it. Throws platform::Error: "parsing the Hub service list JSON" (the reader's error as cause),
// "the Hub service list JSON has no `services` array", "the Hub service list JSON is neither an
// array nor an object", or "parsing the Hub service list entries" (the decoder's error as cause).
std::vector<HubService> parse_services(std::string_view body);

// YouTrack's entry: among the entries whose applicationName is "YouTrack" (ASCII case ignored),
// the first whose homeUrl and the base URL (trailing "/" removed, both non-empty) are prefixes one
// of the other; failing that, the only such entry; nullptr when there is none or several.
const HubService* youtrack_service(const std::vector<HubService>& services, std::string_view youtrack_base_url);

// Whether one white-space-separated word of the scope is exactly `service_id`.
bool scope_grants(std::string_view scope, std::string_view service_id);

// The audiences (`aud`) of a JWT-shaped token, read without verifying anything; nullopt when the
// token is not a JWT with a readable payload or its `aud` is neither a text nor an array.
std::optional<std::vector<std::string>> jwt_audiences(std::string_view token);

// A scope that cannot reach YouTrack. The message is the display text with its fix hint.
class HubScopeError : public platform::Error {
 public:
  enum class Kind { missing_youtrack_service, own_client_id };

  static HubScopeError missing_youtrack_service(std::optional<std::string> youtrack_service_id);
  static HubScopeError own_client_id(std::string client_id, std::optional<std::string> youtrack_service_id);

  Kind kind() const noexcept { return m_kind; }
  const std::string& client_id() const noexcept { return m_client_id; }  // empty unless own_client_id
  const std::optional<std::string>& youtrack_service_id() const noexcept { return m_youtrack_service_id; }

 private:
  HubScopeError(Kind kind, std::string client_id, std::optional<std::string> youtrack_service_id, const std::string& message);

  Kind m_kind;
  std::string m_client_id;
  std::optional<std::string> m_youtrack_service_id;
};

// Returns normally when the scope can reach YouTrack as far as can be told; throws HubScopeError
// when it cannot.
void validate_hub_scope(std::string_view scope, std::string_view own_client_id,
                        const std::optional<std::string>& youtrack_service_id);

}  // namespace vexil_mcp::hub_scope
