/*
 * Starts the MCP server either over stdin and stdout or over HTTP and keeps it running until it
 * ends or is told to stop. Over stdio the handshake comes first, then signal handling, then a
 * helper thread that waits for the transport while the calling thread waits for a signal;
 * whichever ends first brings the other to an end.
 */
#include "vexil_mcp/lib.hpp"

#include <unistd.h>

#include <thread>

#include "platform/log.hpp"
#include "platform/mcp/protocol.hpp"
#include "platform/mcp/stdio.hpp"
#include "platform/signals.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/web/mod.hpp"

namespace vexil_mcp {
namespace {

using platform::log::Level;

constexpr std::string_view k_target = "vexil_mcp";

constexpr std::string_view k_terminal_warning =
    "stdin is a terminal; `jx mcp stdio` expects to be launched by an MCP client that owns stdin/stdout, not run "
    "interactively. For a long-lived service use `jx mcp serve` (see docs/deployment.md).";

constexpr std::string_view k_no_client =
    "no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC `initialize` "
    "request, so the handshake never began. `jx mcp stdio` is meant to be spawned by an MCP client that owns this "
    "process's stdin/stdout (your editor, `claude`, etc.), not launched standalone or as a service with stdin from "
    "/dev/null. To run a long-lived service, use `jx mcp serve` (the multi-user HTTP transport; see "
    "docs/deployment.md). This is a transport-layer failure before any YouTrack request: valid credentials are "
    "necessary but not sufficient and are not the cause here.";

}  // namespace

void serve_stdio(const config::Config& config) { serve_stdio(config, platform::mcp::StdioOptions{}); }

void serve_stdio(const config::Config& config, const platform::mcp::StdioOptions& options) {
  // A terminal earns a warning only; the server starts all the same.
  if (::isatty(options.input_fd) == 1) {
    LOG(Level::warn, k_target, k_terminal_warning);
  }
  LOG(Level::info, k_target, "starting vexil-mcp on stdio", field("instance", config.base_url));
  const server::VexilMcpServer handler(config);
  platform::mcp::StdioServer transport(handler, options);
  try {
    transport.wait_initialized();
  } catch (const platform::mcp::InitializeError& e) {
    if (is_initialize_eof(e)) {
      LOG(Level::error, k_target, k_no_client);
    }
    throw;
  }

  // Listening starts only now: before the handshake an interrupt keeps its default action.
  platform::ShutdownSignal signal;
  // The thread uses the transport and the signal by reference, so each way out below joins it
  // before they are destroyed. Its trigger wakes the wait when the client goes away.
  std::thread ending([&] {
    transport.wait();
    signal.trigger();
  });
  int stopped_by = 0;
  try {
    stopped_by = signal.wait();
  } catch (...) {
    // Stopping the transport lets the thread finish; leaving without the join would destroy a
    // joinable thread and end the process through std::terminate.
    transport.stop();
    ending.join();
    throw;
  }
  // Zero means that the helper thread triggered the wait, so the transport has already ended.
  if (stopped_by != 0) {
    LOG(Level::info, k_target, "received shutdown signal, exiting");
    // Running requests are cancelled first, so that tool calls in progress need not run to their
    // time limit.
    handler.cancel_requests();
    transport.stop();
  }
  ending.join();
}

void serve_http(const config::HttpOverrides& overrides) {
  const config::HttpConfig settings = config::HttpConfig::load(overrides);
  std::shared_ptr<const web::AppState> state = web::AppState::load(settings);
  // Listening before the port is bound: a stop requested as soon as the service is up is kept.
  platform::ShutdownSignal signal;
  web::serve(std::move(state), [&] { signal.wait(); });
}

bool is_initialize_eof(const std::exception& error) {
  // The cast gives null for other exception types, and a closed connection counts only with this
  // context text.
  const auto* failure = dynamic_cast<const platform::mcp::InitializeError*>(&error);
  return failure != nullptr && failure->kind() == platform::mcp::InitializeError::Kind::connection_closed &&
         failure->context() == "initialize request";
}

void shutdown_signal() { platform::ShutdownSignal().wait(); }

}  // namespace vexil_mcp
