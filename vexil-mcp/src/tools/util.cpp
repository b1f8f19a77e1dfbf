/*
 * Collects key=value entries in call order and joins them with single spaces; adding id as A-1 and
 * then flagging done as true finishes as "id=A-1 done=true".
 */
#include "vexil_mcp/tools/util.hpp"

#include <fmt/format.h>

namespace vexil_mcp::tools::util {

void Summary::add(std::string_view key, std::string_view value) { m_entries.push_back(fmt::format("{}={}", key, value)); }

void Summary::add(std::string_view key, std::uint64_t value) { m_entries.push_back(fmt::format("{}={}", key, value)); }

// Keeps the sign: through the unsigned overload of add, -5 would become 18446744073709551611.
void Summary::add_signed(std::string_view key, std::int64_t value) {
  m_entries.push_back(fmt::format("{}={}", key, value));
}

// An absent value adds no entry, but a present empty string still adds "key=".
void Summary::opt(std::string_view key, const std::optional<std::string>& value) {
  if (value) {
    add(key, *value);
  }
}

void Summary::opt(std::string_view key, std::optional<std::uint64_t> value) {
  if (value) {
    add(key, *value);
  }
}

void Summary::flag(std::string_view key, bool value) { add(key, value ? "true" : "false"); }

std::string Summary::finish() const { return fmt::format("{}", fmt::join(m_entries, " ")); }

}  // namespace vexil_mcp::tools::util
