// The MCP streamable HTTP transport (one endpoint; POST, GET and DELETE) over Session.
//
// POST carries one JSON-RPC message. Without an Mcp-Session-Id header only an initialize request
// is taken: a new Session is made, and when the handshake succeeds it is kept under a fresh random
// id sent back in Mcp-Session-Id. Other POSTs name their session: unknown, ended, or created by
// another user answer 404; none at all 400. Notifications and responses answer 202 without a
// body; requests answer application/json, or one text/event-stream event when the client accepts
// only that (406 when it accepts neither). GET opens the session's one event stream (the server
// has nothing to push unasked, so it only stays open); DELETE ends the session. Every protocol
// revision this server knows is accepted in MCP-Protocol-Version on any session. Host and Origin
// are checked before anything else. Sessions idle for longer than the idle limit end.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_server.hpp"
#include "platform/mcp/protocol.hpp"

namespace platform::mcp {

// The revisions accepted in MCP-Protocol-Version.
const std::vector<std::string_view>& supported_protocol_versions();

struct HttpTransportOptions {
  // Host header values allowed: a value with a port matches an entry naming the same host with
  // that port or without any port. Compared without regard to case.
  std::vector<std::string> allowed_hosts;
  // Origin header values allowed (scheme://host[:port]); absent Origin is allowed.
  std::vector<std::string> allowed_origins;
  std::chrono::seconds idle_timeout{3600};
  std::chrono::seconds sweep_interval{60};
  std::size_t max_sessions = 10'000;  // beyond this, new sessions are refused with 503
  // Tool calls that may run at once on the thread that handled their request, which spares handing
  // them to the executor; the others go to the executor. Keep it below the number of request
  // threads, so that some are always free for pings and cancellations.
  std::size_t calls_in_place = 0;
};

class HttpTransport {
 public:
  // Makes the server behind a new session; called once per session, with the creating request's
  // principal.
  using HandlerFactory = std::function<std::shared_ptr<const Handler>(const std::optional<Principal>&)>;
  // Runs a tool call on some worker thread.
  using Executor = std::function<void(std::function<void()>)>;

  HttpTransport(HandlerFactory factory, Executor executor, HttpTransportOptions options);
  // Ends every session (as close_all) and stops the idle sweep.
  ~HttpTransport();
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // Serves one request to the endpoint; `principal` is the authenticated caller, if any. Any
  // thread; answers through `responder`, at once or when a tool call ends.
  void handle(const http_server::Request& request, const std::optional<Principal>& principal,
              http_server::Responder responder);

  // Ends the sessions idle for longer than the limit (the sweep runs this on its own too).
  void sweep_idle();
  // Ends every session and its event stream (shutdown).
  void close_all();
  std::size_t session_count() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

// Host and Origin checks alone: the refusal to send, or nothing when the request may pass.
std::optional<http_server::Response> check_host_and_origin(const http_server::Request& request,
                                                           const HttpTransportOptions& options);

// The origin (scheme://host[:port], lower case, default port left out) of an absolute http(s)
// URL, or nothing when it has none.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace platform::mcp
