// Running the MCP server until it ends: the stdio server and the operator's stop signal.
#pragma once

#include <exception>
#include <memory>

#include "vexil_mcp/config.hpp"

namespace platform {
class ShutdownSignal;
}  // namespace platform

namespace platform::mcp {
struct StdioOptions;
}  // namespace platform::mcp

namespace vexil_mcp {

// Serves MCP on standard input and output with one REST client (VexilMcpServer single mode)
// until the client closes the input or SIGINT/SIGTERM arrives (both a success). Warns when
// standard input is a terminal. Throws the handshake's platform::mcp::InitializeError when the
// client never completes initialize; when the input ended first ("connection closed: initialize
// request") an ERROR event explains that no MCP client is attached. Before the handshake SIGINT
// keeps its default action.
void serve_stdio(const config::Config& config);
// The same on other file descriptors and limits (tests).
void serve_stdio(const config::Config& config, const platform::mcp::StdioOptions& options);

// Runs the multi-user HTTP service: the settings (HttpConfig::load with the command line's
// overrides), the application state (web::AppState::load), then serving until SIGINT or SIGTERM.
// Throws the first failing step's error unchanged.
void serve_http(const config::HttpOverrides& overrides);

// True exactly for the handshake failure "connection closed: initialize request": the input
// ended before the client's initialize arrived.
bool is_initialize_eof(const std::exception& error);

// The operator's stop request: SIGINT (Ctrl-C) or SIGTERM (systemd's stop), listened for from
// construction on. Signals that arrive before wait() are kept.
class ShutdownSignal {
 public:
  // When the listener cannot be installed, the wait counts as completed already.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Blocks until a stop signal arrives (true) or interrupt() is called (false).
  bool wait();
  // Ends wait() from any thread.
  void interrupt();

 private:
  std::unique_ptr<platform::ShutdownSignal> m_signal;  // null when listening failed
};

// Blocks until SIGINT or SIGTERM arrives (at once when no listener can be installed).
void shutdown_signal();

}  // namespace vexil_mcp
