// What every tool shares: the argument summary of the call log and the JSON text of a reply.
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

// The one-line `args` field of "tool call started": "key=value" entries joined by single blanks.
// Values are written as given: texts unquoted and unescaped (the logger escapes control
// characters), numbers in decimal.
class Summary {
 public:
  void add(std::string_view key, std::string_view value);
  void add(std::string_view key, std::uint64_t value);
  // Only when the value is present (an empty text counts as present).
  void opt(std::string_view key, const std::optional<std::string>& value);
  void opt(std::string_view key, std::optional<std::uint64_t> value);
  // "key=true" or "key=false", always.
  void flag(std::string_view key, bool value);
  // The empty text for no entries.
  std::string finish() const;

 private:
  std::vector<std::string> m_entries;
};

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
