// What the issue handlers share: the run flags, result lines, JSON envelopes and word joining.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_record.hpp"

namespace jx::commands::issue {

using Json = platform::json::Json;

bool dry_run();
bool quiet();

// Writes `line` unless --quiet is set.
void say(std::ostream& out, std::string_view line);

// Writes the value as pretty JSON and a newline (under --quiet too).
void print_json(std::ostream& out, const Json& value);

// The envelope of a mutation: {<target_key>: target, "action": action, <members...>, "dry_run", "ok": true}.
Json envelope(std::string_view target_key, Json target, std::string_view action, Json members);

// Words joined by single blanks.
std::string join(const std::vector<std::string>& words, std::string_view separator = " ");

}  // namespace jx::commands::issue
