// A test entry point of the multi-user HTTP service: serves the MCP tools over streamable HTTP on
// the configured address, accepting one fixed bearer token (JX_TEST_BEARER_TOKEN, user 1) and,
// when set, a second one (JX_TEST_OTHER_BEARER_TOKEN, user 2). Every tool call goes to the
// YouTrack of YOUTRACK_BASE_URL with YOUTRACK_TOKEN. Prints "listening on PORT" once bound and
// serves until SIGINT or SIGTERM.
//
// With JX_TEST_HUB=1 it is Hub-backed instead: users sign in through the Hub of
// VEXIL_MCP_HUB_ISSUER, bearer tokens are looked up in the state database of
// VEXIL_MCP_DATABASE_URL, and each tool call runs with the user's own Hub token (refreshed at Hub).
// JX_TEST_OAUTH_CLIENT_ID with JX_TEST_OAUTH_REDIRECT_URI registers one client at start;
// JX_TEST_YOUTRACK_SERVICE_ID is YouTrack's Hub service id.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/signals.hpp"
#include "vexil_client/client.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/lib.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/mod.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"
#include "vexil_mcp/web/session.hpp"
#include "vexil_mcp/web/user_clients.hpp"

namespace {

using vexil_mcp::server::ClientHandle;
using vexil_mcp::ErrorData;
using vexil_mcp::server::Reauth;

class FixedSource final : public vexil_mcp::server::PerUserSource {
 public:
  explicit FixedSource(ClientHandle client) : m_client(std::move(client)) {}
  std::variant<ClientHandle, ErrorData> client_for_user(std::int64_t) const override { return m_client; }
  Reauth reauth(std::int64_t) const override { return vexil_mcp::server::NoRetry{}; }
  std::optional<ErrorData> scope_diagnosis(std::int64_t) const override { return std::nullopt; }

 private:
  ClientHandle m_client;
};

std::string required(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    throw platform::MessageError(std::string(name) + " must be set");
  }
  return value;
}

std::optional<std::string> optional_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

void make_hub_backed(vexil_mcp::web::AppState& state) {
  namespace db = vexil_mcp::db;
  auto pool = std::make_shared<const db::Pool>(db::open(state.config.database_url));
  state.pool = pool;
  state.crypto = std::make_shared<const vexil_mcp::crypto::Crypto>(vexil_mcp::crypto::Crypto::from_env());
  state.signer.emplace(vexil_mcp::web::session::SessionSigner::from_env());
  state.hub = std::make_shared<const vexil_mcp::web::oauth_hub::HubClient>(
      vexil_mcp::web::oauth_hub::HubClient::from_env());
  state.youtrack_service_id = optional_env("JX_TEST_YOUTRACK_SERVICE_ID");
  if (const std::optional<std::string> client = optional_env("JX_TEST_OAUTH_CLIENT_ID")) {
    if (!db::get_oauth_client(*pool, *client)) {
      db::insert_oauth_client(*pool, *client, std::nullopt, "[\"" + required("JX_TEST_OAUTH_REDIRECT_URI") + "\"]",
                              optional_env("JX_TEST_OAUTH_CLIENT_NAME"), std::nullopt);
    }
  }
  state.resolve_token = [pool](std::string_view presented) -> std::optional<vexil_mcp::web::Principal> {
    const std::optional<db::TokenOwner> owner =
        db::get_valid_access_token_with_user(*pool, vexil_mcp::crypto::sha256_hex(presented), db::now_unix());
    if (!owner || !owner->user || owner->user->status != "active") {
      return std::nullopt;
    }
    return vexil_mcp::web::Principal{owner->token.user_id, owner->token.client_id, owner->token.scope.value_or("")};
  };
  vexil_mcp::web::user_clients::UserClients::Options options;
  options.youtrack_base_url = state.config.youtrack_base_url;
  options.youtrack_service_id = state.youtrack_service_id;
  state.clients = std::make_shared<vexil_mcp::web::user_clients::UserClients>(*pool, state.crypto, state.hub, options);
}

}  // namespace

int main() {
  try {
    platform::log::Options log_options;
    const char* filter = std::getenv("VEXIL_LOG");
    log_options.filter = *platform::log::Filter::parse(filter != nullptr ? filter : "info");
    platform::log::install(std::move(log_options));

    auto state = std::make_shared<vexil_mcp::web::AppState>();
    state->config = vexil_mcp::config::HttpConfig::load({});
    if (optional_env("JX_TEST_HUB")) {
      make_hub_backed(*state);
    } else {
      const std::string token = required("JX_TEST_BEARER_TOKEN");
      const char* other = std::getenv("JX_TEST_OTHER_BEARER_TOKEN");
      const std::string other_token = other != nullptr ? other : "";
      state->resolve_token = [token, other_token](std::string_view presented) -> std::optional<vexil_mcp::web::Principal> {
        if (presented == token) {
          return vexil_mcp::web::Principal{1, "test-client", "offline_access"};
        }
        if (!other_token.empty() && presented == other_token) {
          return vexil_mcp::web::Principal{2, "test-client", "offline_access"};
        }
        if (presented == "fail-lookup") {
          throw platform::MessageError("fetching valid access token");
        }
        return std::nullopt;
      };
      state->clients = std::make_shared<FixedSource>(std::make_shared<const vexil_client::client::Client>(
          state->config.youtrack_base_url, required("YOUTRACK_TOKEN")));
    }

    platform::ShutdownSignal signal;
    vexil_mcp::web::serve(
        state, [&] { signal.wait(); },
        [](std::uint16_t port) {
          std::cout << "listening on " << port << std::endl;
        });
    return 0;
  } catch (const std::exception& e) {
    std::cerr << platform::report(e);
    return 1;
  }
}
