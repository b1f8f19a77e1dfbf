// The `jx issue` subtree: its grammar and the mapping of its parse result into IssueCommands.
#pragma once

#include "cli/grammar.hpp"
#include "cli/issue_records.hpp"

namespace jx::cli {

// The `issue` group with its nineteen subcommands, their arguments, defaults and help texts.
// Cannot fail; any thread may call it.
grammar::Command issue_command();

// The IssueCommands value of a parsed `jx issue` (the matches of the `issue` level), taking the
// values out of `matches`. Throws grammar::MappingError when the matches lack what the grammar
// requires (never after a successful parse of issue_command()).
IssueCommands map_issue(grammar::Matches& matches);

}  // namespace jx::cli
