/*
 * Answers the present time in epoch milliseconds, from VEXIL_CLI_NOW when it parses and from the
 * system clock otherwise.
 */
#include "commands/work/shared.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace jx::commands::work {
std::int64_t now_ms() {
  if (const char* fixed = std::getenv("VEXIL_CLI_NOW")) {
    const std::string_view text(fixed);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must fill the whole value: "1700x" or one too large for 64 bits falls back to the
    // clock silently.
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      return value;
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace jx::commands::work
