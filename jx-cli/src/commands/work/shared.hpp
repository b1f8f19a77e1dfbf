// What the work, sprint and article commands share: the yes/no question before a deletion and
// the present instant.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string_view>

namespace jx::commands::work {

// Writes `question` (no line break), flushes, and reads one line of `in`. True only when the
// line, trimmed and with ASCII letters lower-cased, is "y" or "yes"; end of input declines.
// Throws platform::Error with the context "read confirmation from stdin" when reading fails.
bool confirm(std::string_view question, std::istream& in, std::ostream& out);

// The present instant in epoch milliseconds. The environment variable VEXIL_CLI_NOW, when it holds
// a decimal number of milliseconds, stands for the system clock, so that tests can fix the day.
std::int64_t now_ms();

}  // namespace jx::commands::work
