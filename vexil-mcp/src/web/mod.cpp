#include "vexil_mcp/web/mod.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/mcp/http.hpp"
#include "platform/worker_pool.hpp"
#include "vexil_mcp/web/admin.hpp"
#include "vexil_mcp/web/auth_mw.hpp"
#include "vexil_mcp/web/authorize.hpp"
#include "vexil_mcp/web/hub_callback.hpp"
#include "vexil_mcp/web/oauth_as.hpp"
#include "vexil_mcp/web/sweep.hpp"

namespace vexil_mcp::web {
namespace {

using platform::http_server::Header;
using platform::http_server::Request;
using platform::http_server::Responder;
using platform::http_server::Response;
using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp::web";

// Tool calls of all sessions together; a call blocks on YouTrack, so there are more than cores.
// As many as the HTTP client keeps connections per origin, so that busy calls reuse them.
constexpr std::size_t k_tool_calls = 32;

// Of those, the ones that may run on the request thread that took them (half the request threads,
// one per hardware thread); the rest run on the tool pool.
std::size_t calls_in_place() {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, k_tool_calls / 2);
}

// Answered by the CORS layer: any origin, no credentials.
bool is_preflight(const Request& request) {
  return request.method == "OPTIONS" && request.header("Origin") && request.header("Access-Control-Request-Method");
}

Response preflight() {
  Response r = Response::empty(200);
  r.headers.push_back({"Access-Control-Allow-Origin", "*"});
  r.headers.push_back({"Access-Control-Allow-Methods", "GET,POST,OPTIONS"});
  r.headers.push_back({"Access-Control-Allow-Headers", "authorization,content-type"});
  r.headers.push_back({"Vary", "origin, access-control-request-method, access-control-request-headers"});
  return r;
}

}  // namespace

std::atomic<std::uint64_t> REQUEST_SEQ{1};

const db::Pool& AppState::require_pool() const {
  if (!pool) {
    throw platform::MessageError("state database is not configured");
  }
  return *pool;
}

Response healthz() { return Response::text(200, "ok"); }

std::vector<std::string> allowed_hosts(const config::HttpConfig& config) {
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1"};
  if (const std::optional<std::string> origin = platform::mcp::origin_of(config.public_base_url)) {
    hosts.push_back(origin->substr(origin->find("://") + 3));
  }
  return hosts;
}

Router::Router(std::shared_ptr<const AppState> state)
    : m_state(std::move(state)), m_tool_pool(std::make_unique<platform::WorkerPool>(k_tool_calls - calls_in_place())) {
  platform::mcp::HttpTransportOptions options;
  options.allowed_hosts = allowed_hosts(m_state->config);
  options.calls_in_place = calls_in_place();
  if (const std::optional<std::string> origin = platform::mcp::origin_of(m_state->config.public_base_url)) {
    options.allowed_origins.push_back(*origin);
  }
  std::shared_ptr<const AppState> shared = m_state;
  platform::WorkerPool* pool = m_tool_pool.get();
  m_transport = std::make_unique<platform::mcp::HttpTransport>(
      [shared](const std::optional<Principal>&) -> std::shared_ptr<const platform::mcp::Handler> {
        return server::VexilMcpServer::per_user(shared->clients);
      },
      [pool](std::function<void()> task) { pool->post(std::move(task)); }, std::move(options));

  const AppState* s = m_state.get();
  m_routes.add("GET", "/healthz", [](Request&, Responder r) { r.send(healthz()); });
  m_routes.add("GET", "/.well-known/oauth-protected-resource",
               [s](Request&, Responder r) { r.send(oauth_as::protected_resource_metadata(*s)); });
  m_routes.add("GET", "/.well-known/oauth-authorization-server",
               [s](Request&, Responder r) { r.send(oauth_as::authorization_server_metadata(*s)); });
  m_routes.add("POST", "/register", [s](Request& q, Responder r) { r.send(oauth_as::register_endpoint(*s, q)); });
  m_routes.add("POST", "/token", [s](Request& q, Responder r) { r.send(oauth_as::token_endpoint(*s, q)); });
  // Browser sign-in through Hub, consent and the admin console.
  if (s->pool && s->crypto && s->hub && s->signer) {
    m_routes.add("GET", "/authorize", [s](Request& request, Responder r) { r.send(authorize::handle(*s, request)); });
    m_routes.add("GET", "/oauth/hub/callback",
                 [s](Request& request, Responder r) { r.send(hub_callback::handle(*s, request)); });
    admin::add_routes(m_routes, s);
  }
  platform::mcp::HttpTransport* transport = m_transport.get();
  m_routes.add_prefix("/mcp", [s, transport](Request& request, Responder responder) {
    std::variant<Principal, Response> checked = auth_mw::require_bearer(*s, request);
    if (Response* refusal = std::get_if<Response>(&checked)) {
      responder.send(std::move(*refusal));
      return;
    }
    transport->handle(request, std::get<Principal>(checked), std::move(responder));
  });
}

Router::~Router() {
  m_transport.reset();
  m_tool_pool->join();
}

void Router::close_sessions() const { m_transport->close_all(); }

const platform::mcp::HttpTransport& Router::transport() const { return *m_transport; }

// trace_requests: a request number, a span around the handling, and "handled request" with the
// status and the time until the response head was ready.
void Router::handle(Request& request, Responder responder) const {
  const std::uint64_t id = REQUEST_SEQ.fetch_add(1);
  const bool quiet = request.path == "/healthz";
  const Level level = quiet ? Level::debug : Level::info;
  const auto started = std::chrono::steady_clock::now();
  Responder traced([responder, id, level, started, method = request.method, path = request.path,
                    preflight_or_origin = request.header("Origin").has_value()](Response response) mutable {
    if (preflight_or_origin && !response.header("Access-Control-Allow-Origin")) {
      response.headers.push_back({"Access-Control-Allow-Origin", "*"});
      response.headers.push_back({"Vary", "origin, access-control-request-method, access-control-request-headers"});
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const std::uint16_t status = response.status;
    // Written once the response is on its way, so the client does not wait for the log.
    responder.send(std::move(response));
    LOG(level, k_target, "handled request", field("request_id", id), field("method", method), field("path", path),
        field("status", status), field("latency_ms", static_cast<std::uint64_t>(elapsed.count())));
  });
  platform::log::Span span("http_request", {platform::log::field("request_id", id),
                                            platform::log::field("method", request.method),
                                            platform::log::field("path", request.path)});
  if (is_preflight(request)) {
    traced.send(preflight());
    return;
  }
  m_routes.dispatch(request, std::move(traced));
}

std::unique_ptr<Router> build_router(std::shared_ptr<const AppState> state) {
  return std::make_unique<Router>(std::move(state));
}

void serve(std::shared_ptr<const AppState> state, const std::function<void()>& shutdown,
           const std::function<void(std::uint16_t)>& on_listening) {
  std::unique_ptr<Router> router = build_router(state);
  const Router* r = router.get();
  std::unique_ptr<platform::http_server::Server> server;
  platform::with_context("binding HTTP listener on " + state->config.bind_addr, [&] {
    server = std::make_unique<platform::http_server::Server>(
        state->config.bind_addr, [r](Request& request, Responder responder) { r->handle(request, std::move(responder)); });
  });
  // Expired codes and tokens go once an hour, the first time now. Without a database (tests of
  // the transport alone) there is nothing to sweep.
  std::optional<sweep::SweepTask> sweeper;
  if (state->pool) {
    sweeper.emplace(sweep::spawn_sweep_task(*state->pool, std::chrono::hours(1)));
  }
  LOG(Level::info, k_target, "serving vexil-mcp over HTTP", field("bind_addr", state->config.bind_addr),
      field("public", state->config.public_base_url));
  if (on_listening) {
    on_listening(server->port());
  }
  shutdown();
  // Event streams end first, so the connections carrying them can drain.
  router->close_sessions();
  server->shutdown();
  if (sweeper) {
    sweeper->abort();
  }
}

}  // namespace vexil_mcp::web
