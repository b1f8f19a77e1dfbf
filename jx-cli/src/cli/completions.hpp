// `jx completions` and the shell-completion generator that walks the grammar tree.
#pragma once

#include <string>
#include <string_view>

#include "cli/grammar.hpp"

namespace jx::cli {

// The shells a completion script can be generated for, in help order.
enum class Shell { bash, elvish, fish, powershell, zsh };

std::string_view to_string(Shell shell);

struct CompletionsArgs {
  Shell shell = Shell::bash;
};

grammar::Command completions_command();
// Throws grammar::MappingError.
CompletionsArgs map_completions(grammar::Matches& matches);

// The completion script of `shell` for the command tree `root`, completing subcommands (and
// their aliases), options, the possible values of enumerations and file names for paths.
// `bin_name` is the command the script registers for.
std::string generate_completions(Shell shell, const grammar::Command& root, std::string_view bin_name);

}  // namespace jx::cli
