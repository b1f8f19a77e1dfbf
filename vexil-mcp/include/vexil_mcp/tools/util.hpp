// What every tool shares: the argument summary of the call log (log_args.hpp) and the JSON text of a
// reply.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.hpp"
#include "vexil_mcp/error.hpp"
#include "vexil_mcp/tools/log_args.hpp"

namespace vexil_mcp::tools::util {

// The reply text of a tool: the value as pretty JSON (two blanks of indentation, keys in the
// record's declared order or an object's insertion order, no final line break). A value that
// cannot be written answers -32603 with the writer's message.
template <class T>
ToolResult json(const T& value) {
  try {
    return platform::json::to_text(value, true);
  } catch (const std::exception& e) {
    return error::internal_error(e);
  }
}

}  // namespace vexil_mcp::tools::util
