// Internals shared by the grammar layer's parser (parser.cpp) and its help and error texts
// (help.cpp). Not for use outside the layer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"
#include "platform/text.hpp"

namespace jx::cli::grammar::detail {

// An argument as one level of a command path sees it: its own, or a global of an ancestor.
struct VisibleArg {
  const Arg* arg;
  bool inherited;
  char short_letter;  // 0 when the level uses the global's letter for an argument of its own
};

// One command of a path, with the arguments accepted there: its own in declaration order, then
// the globals it inherits (a global the command redeclares under the same identity is its own).
struct Level {
  const Command* command;
  std::vector<VisibleArg> args;
};

Level make_level(const Command& command, const Level* parent);

// ANSI styles of help and error output; all plain when colour is off.
struct Style {
  bool on = false;
  std::string header(std::string_view text) const;   // bold cyan: section headers, "Usage:"
  std::string literal(std::string_view text) const;  // green: command and option names
  std::string error(std::string_view text) const;    // bold red: "error:"
  std::string valid(std::string_view text) const;    // green
  std::string invalid(std::string_view text) const;  // red
};

// "--top <TOP>", "-q, --query <QUERY>" style names as error messages quote them: "--top <TOP>",
// "--json", "<MINUTES>", "<QUERY>...".
std::string arg_display(const VisibleArg& arg);

// "Usage: jx auth login [OPTIONS] --base-url <BASE_URL>" (no line break).
std::string usage_line(const std::vector<Level>& path, const std::string& program, const Style& style);

std::string help_page(const std::vector<Level>& path, bool long_form, const std::string& program,
                      const Style& style);

// "error: <message>", an empty line, the usage of the path's last command, an empty line and
// "For more information, try '--help'.", each line ended. `message` may carry styles already.
std::string error_page(const std::vector<Level>& path, std::string_view message, const std::string& program,
                       const Style& style);

inline bool valid_utf8(std::string_view bytes) { return platform::text::is_valid_utf8(bytes); }
// The bytes with each byte of an invalid UTF-8 sequence replaced by U+FFFD, for messages.
inline std::string lossy(std::string_view bytes) { return platform::text::utf8_lossy_per_byte(bytes); }

// The texts of the implicit help machinery.
inline constexpr std::string_view k_help_command_about = "Print this message or the help of the given subcommand(s)";

}  // namespace jx::cli::grammar::detail
