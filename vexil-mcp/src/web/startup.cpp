/*
 * Builds the state that the web handlers share, from the settings and the environment.
 * AppState::load reads both secrets, sets up the Hub client and has check_hub_scope test its scope
 * before it opens the database, so a configuration error stops the start early. The service id
 * found by that check is passed on to the user clients and kept in the state.
 */
#include "vexil_mcp/web/startup.hpp"

#include <cstdlib>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/hub_scope.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_as.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"
#include "vexil_mcp/web/user_clients.hpp"

namespace vexil_mcp::web {
namespace {

using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web";

}  // namespace

// Failing to find the service id only costs a warning, and the scope is then validated without it.
// A scope that fails validation throws, which ends AppState::load.
std::optional<std::string> check_hub_scope(const oauth_hub::HubClient& hub, std::string_view youtrack_base_url) {
  const std::string scope = hub.config().scope_string();
  std::optional<std::string> service_id;
  // Stays empty when the list could not be read, which differs from a list that was read but has
  // no YouTrack entry; each case logs its own warning.
  std::optional<std::vector<hub_scope::HubService>> services;
  try {
    services = hub.list_services();
  } catch (const std::exception& e) {
    LOG(Level::warn, k_target, "could not read YouTrack Hub's service list; checking VEXIL_MCP_HUB_SCOPE without it",
        field("error", oauth_as::error_chain(e)));
  }
  if (services) {
    if (const hub_scope::HubService* youtrack = hub_scope::youtrack_service(*services, youtrack_base_url)) {
      service_id = youtrack->id;
      LOG(Level::info, k_target, "resolved YouTrack's Hub service id", field("service_id", *service_id));
    } else {
      LOG(Level::warn, k_target,
          fmt::format("YouTrack Hub lists no YouTrack service for {}; checking VEXIL_MCP_HUB_SCOPE without it",
                      youtrack_base_url));
    }
  }
  try {
    hub_scope::validate_hub_scope(scope, hub.config().client_id, service_id);
  } catch (const hub_scope::HubScopeError& e) {
    throw platform::MessageError(fmt::format("VEXIL_MCP_HUB_SCOPE is \"{}\", which cannot work: {}", scope, e.what()));
  }
  return service_id;
}

std::shared_ptr<const AppState> AppState::load(const config::HttpConfig& settings) {
  auto state = std::make_shared<AppState>();
  state->config = settings;
  auto cipher = std::make_shared<const crypto::Crypto>(crypto::Crypto::from_env());
  session::SessionSigner signer = session::SessionSigner::from_env();
  // The public base URL is the settings' (the command-line option wins over the environment), so
  // that Hub's redirect URI, the metadata and the Origin check all name the same origin.
  const oauth_hub::EnvLookup process = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
  };
  const std::string public_base_url = settings.public_base_url;
  auto hub = std::make_shared<const oauth_hub::HubClient>(oauth_hub::HubOAuthConfig::from_env(
      [&](const std::string& name) -> std::optional<std::string> {
        if (name == "VEXIL_MCP_PUBLIC_BASE_URL") {
          return public_base_url;
        }
        return process(name);
      }));
  std::optional<std::string> service_id = check_hub_scope(*hub, settings.youtrack_base_url);
  auto pool = std::make_shared<const db::Pool>(db::open(settings.database_url));

  user_clients::UserClients::Options options;
  options.youtrack_base_url = settings.youtrack_base_url;
  options.youtrack_service_id = service_id;
  // This has to come before the moves below, which leave `pool`, `cipher` and `hub` null.
  state->clients = std::make_shared<user_clients::UserClients>(*pool, cipher, hub, options);
  state->pool = std::move(pool);
  state->crypto = std::move(cipher);
  state->signer.emplace(std::move(signer));
  state->hub = std::move(hub);
  state->youtrack_service_id = std::move(service_id);
  return state;
}

}  // namespace vexil_mcp::web
