// A test entry point of the multi-user HTTP service: serves the MCP tools over streamable HTTP on
// the configured address, accepting one fixed bearer token (JX_TEST_BEARER_TOKEN, user 1) and,
// when set, a second one (JX_TEST_OTHER_BEARER_TOKEN, user 2). Every tool call goes to the
// YouTrack of YOUTRACK_BASE_URL with YOUTRACK_TOKEN. Prints "listening on PORT" once bound and
// serves until SIGINT or SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "vexil_client/client.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/lib.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/mod.hpp"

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

}  // namespace

int main() {
  try {
    platform::log::Options log_options;
    const char* filter = std::getenv("VEXIL_LOG");
    log_options.filter = *platform::log::Filter::parse(filter != nullptr ? filter : "info");
    platform::log::install(std::move(log_options));

    auto state = std::make_shared<vexil_mcp::web::AppState>();
    state->config = vexil_mcp::config::HttpConfig::load({});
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

    vexil_mcp::ShutdownSignal signal;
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
