// Start-up of the multi-user HTTP service: the check that the configured Hub scope can reach
// YouTrack before anyone signs in with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexil_mcp::web::oauth_hub {
class HubClient;
}  // namespace vexil_mcp::web::oauth_hub

namespace vexil_mcp::web {

// Reads Hub's service list to find YouTrack's service id (INFO "resolved YouTrack's Hub service
// id"), then validates the configured scope against it. An unreadable list or one without a
// YouTrack entry only warns: the scope is then checked without the id. Returns the id when found.
// Throws `VEXIL_MCP_HUB_SCOPE is "{scope}", which cannot work: {reason}` for a scope that cannot
// work (it does not name YouTrack, or it names the service's own client id).
std::optional<std::string> check_hub_scope(const oauth_hub::HubClient& hub, std::string_view youtrack_base_url);

}  // namespace vexil_mcp::web
