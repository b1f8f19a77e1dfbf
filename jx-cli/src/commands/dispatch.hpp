// The top-level dispatcher: runs the chosen command and lets its error through unchanged.
#pragma once

#include "cli/cli.hpp"

namespace jx::commands {

// Runs the command of the parsed command line. Throws whatever the command throws; adds no
// context, prints nothing of its own. Called once per process, after logging and the flags.
void dispatch(cli::Cli cli);

}  // namespace jx::commands
