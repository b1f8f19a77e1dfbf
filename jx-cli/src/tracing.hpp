// Logging set-up of the `jx` process.
//
// Events go to standard error. The filter is VEXIL_LOG when it is set (even empty) and valid;
// otherwise three directives derived from the -v count cover the command line (`jx`), the MCP
// server library (`vexil_mcp`) and the MCP HTTP server's request traces (k_http_trace_target):
// warn, info with -v, debug with -vv, trace with -vvv and more. The two server commands log
// their own targets at info when no -v is given. LOG_FORMAT=json (exactly) selects JSON lines;
// a non-empty NO_COLOR drops the colour codes of text lines.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/log.hpp"

namespace jx {

// The target of the HTTP server's per-request traces in the MCP service.
inline constexpr std::string_view k_http_trace_target = "vexil_mcp::http";

// Looks up one environment variable; nullopt when it is not set.
using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// "jx=<level>,vexil_mcp=<level>,vexil_mcp::http=<level>" for the -v count; for a server command
// without -v, jx at warn and the other two at info.
std::string derived_log_directives(std::uint8_t verbose, bool server);

// The logging options for the -v count and the server flag, reading VEXIL_LOG, LOG_FORMAT and
// NO_COLOR through `getenv`. Output goes to standard error.
platform::log::Options tracing_options(std::uint8_t verbose, bool server, const GetEnv& getenv);

// Installs the process-wide log subscriber from the real environment. Throws platform::Error
// "Unable to install global subscriber" when one is installed already.
void init_tracing(std::uint8_t verbose, bool server);

}  // namespace jx
