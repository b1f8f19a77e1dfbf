// What the `jx auth` subcommands share: the process state they read and the display of a user.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/text.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::auth {

// What a subcommand takes from the process. `run` fills it from the real process; tests pass
// their own stream, flags and environment (whose XDG_CONFIG_HOME places the registry).
struct Context {
  std::ostream& out;
  bool quiet = false;
  bool dry_run = false;
  vexil_config::Environment environment = vexil_config::process_environment();
};

// "<login> (<full name>)", or the login alone when the full name is empty.
std::string display_name(std::string_view login, std::string_view full_name);

// The text without Unicode white space at either end. Bytes that are not UTF-8 are not white space.
inline std::string_view trim_white_space(std::string_view text) noexcept { return platform::text::trim(text); }

// The text with each byte of an invalid UTF-8 sequence replaced by U+FFFD.
inline std::string utf8_lossy(std::string_view bytes) { return platform::text::utf8_lossy_per_byte(bytes); }

// True when the whole text is valid UTF-8.
using platform::text::is_valid_utf8;

}  // namespace jx::commands::auth
