// Running the MCP server until it ends: the stdio server and the operator's stop signal.
#pragma once

#include <exception>
#include <memory>

#include "vexil_mcp/config.hpp"

namespace platform::mcp {
struct StdioOptions;
}  // namespace platform::mcp

namespace vexil_mcp {

// Serves MCP on standard input and output with one REST client (VexilMcpServer single mode)
// until the client closes the input or SIGINT/SIGTERM arrives (both a success). Warns when
// standard input is a terminal. Throws the handshake's platform::mcp::InitializeError when the
// client never completes initialize; when the input ended first ("connection closed: initialize
// request") an ERROR event explains that no MCP client is attached. Before the handshake SIGINT
// keeps its default action. Throws platform::Error when the stop-signal listener cannot be installed.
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

// Blocks until SIGINT or SIGTERM arrives (the operator's stop request; platform::ShutdownSignal
// is the same wait for callers that also need to end it themselves). A listener that cannot be
// installed throws platform::Error: a server must not take it for a stop request.
void shutdown_signal();

}  // namespace vexil_mcp
