// `jx completions <SHELL>`: the shell-completion script of the whole command line.
#pragma once

#include <iosfwd>

#include "cli/completions.hpp"

namespace jx::commands::completions {

// Writes the script for the chosen shell; needs no configuration. Cannot fail.
void run(const cli::CompletionsArgs& args, std::ostream& out);

}  // namespace jx::commands::completions
