// The error objects that tool calls answer with, and how tool bodies build them.
//
// An error object becomes the JSON-RPC error response of the call (code, message; data is never
// set here). -32603 carries a failure's text, -32602 an argument check, -32600 a call without an
// authenticated principal.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/mcp/protocol.hpp"

namespace vexil_mcp {

using ErrorData = platform::mcp::ErrorObject;
// The outcome of a tool: its reply text or an error object.
using ToolResult = platform::mcp::ToolResult;

}  // namespace vexil_mcp

namespace vexil_mcp::error {

// -32603 with the error's display text (its own message, not its causes): for a REST status
// error "HTTP {} from {}: {}".
ErrorData internal_error(const std::exception& error);
ErrorData internal_error(std::string message);

// -32602 with the message: a tool body's own argument check.
ErrorData invalid_params(std::string message);

// True exactly when the message begins with "HTTP 401 from " (YouTrack refused the token); the
// code plays no part.
bool is_unauthorized(const ErrorData& error);

}  // namespace vexil_mcp::error
