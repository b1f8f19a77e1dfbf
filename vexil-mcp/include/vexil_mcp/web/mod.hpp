// The multi-user HTTP service's frame: the shared application state, the router with its layers
// (request trace, body limit, CORS), the health check, and serving until shutdown.
//
// A request passes trace_requests, the body limit (the HTTP server's), CORS, routing, and for /mcp
// and below the bearer check, then the MCP transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http_server.hpp"
#include "platform/mcp/protocol.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/db/pool.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/session.hpp"

namespace platform::mcp {
class HttpTransport;
}  // namespace platform::mcp

namespace platform {
class WorkerPool;
}  // namespace platform

namespace vexil_mcp::db {
class Pool;
}  // namespace vexil_mcp::db
namespace vexil_mcp::crypto {
class Crypto;
}  // namespace vexil_mcp::crypto
namespace vexil_mcp::web::oauth_hub {
class HubClient;
}  // namespace vexil_mcp::web::oauth_hub

namespace vexil_mcp::web {

using Principal = platform::mcp::Principal;

// Built once at start, then only read: any thread may use it.
struct AppState {
  config::HttpConfig config;
  // The live access token's caller, or nothing for an unknown, revoked or expired token or a user
  // who is not active. Throws when the lookup itself fails (answered 500). When unset, the state
  // database is asked (SHA-256 of the token, live token joined with an active user); tests may
  // put a table here instead.
  std::function<std::optional<Principal>(std::string_view token)> resolve_token;
  // Where each tool call's REST client comes from.
  std::shared_ptr<const server::PerUserSource> clients;
  std::optional<session::SessionSigner> signer;
  std::optional<std::string> youtrack_service_id;
  // The state database (the service's only persistent state; the bearer lookup, registration and
  // the token endpoint need it), the cipher of stored Hub grants and the Hub client. Browser
  // sign-in, consent and the admin console are routed only when all three (and the signer) are set.
  std::shared_ptr<const db::Pool> pool;
  std::shared_ptr<const crypto::Crypto> crypto;
  std::shared_ptr<const oauth_hub::HubClient> hub;

  // The state database; throws "state database is not configured" when there is none.
  const db::Pool& require_pool() const;

  // The service's state from its settings, one step after another: the master key
  // (VEXIL_MCP_MASTER_KEY), the session key (VEXIL_MCP_SESSION_KEY), the Hub client (its
  // VEXIL_MCP_HUB_* settings, with the settings' public base URL), the Hub scope check
  // (check_hub_scope, web/startup.hpp), the state database (created and migrated) and the per-user
  // clients. Throws the first failing step's error unchanged; nothing is written before the
  // database step.
  static std::shared_ptr<const AppState> load(const config::HttpConfig& settings);
};

// Request numbers of trace_requests; the first request of the process is 1.
extern std::atomic<std::uint64_t> REQUEST_SEQ;

// 200 "ok", text/plain; charset=utf-8, whatever the request.
platform::http_server::Response healthz();

// The Host values the MCP transport allows: localhost, 127.0.0.1, ::1 and the public base URL's
// host (with its port when that is not the scheme's default).
std::vector<std::string> allowed_hosts(const config::HttpConfig& config);

// The routes and layers around one MCP transport.
class Router {
 public:
  explicit Router(std::shared_ptr<const AppState> state);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // The whole stack for one request (trace, CORS, routes). Any thread.
  void handle(platform::http_server::Request& request, platform::http_server::Responder responder) const;
  // Ends every MCP session and its event stream (shutdown).
  void close_sessions() const;
  const platform::mcp::HttpTransport& transport() const;

 private:
  std::shared_ptr<const AppState> m_state;
  std::unique_ptr<platform::WorkerPool> m_tool_pool;
  std::unique_ptr<platform::mcp::HttpTransport> m_transport;
  platform::http_server::Router m_routes;
};

std::unique_ptr<Router> build_router(std::shared_ptr<const AppState> state);

// Binds the configured address and serves until `shutdown` returns, then ends the event streams
// and lets the connections drain (at most 10 seconds). Throws "binding HTTP listener on {}" (with
// the reason as its cause) when no address can be bound. `on_listening` (optional) receives the
// bound port once serving.
void serve(std::shared_ptr<const AppState> state, const std::function<void()>& shutdown,
           const std::function<void(std::uint16_t)>& on_listening = {});

}  // namespace vexil_mcp::web
