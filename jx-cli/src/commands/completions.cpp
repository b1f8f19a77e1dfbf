/*
 * Generates the script from the command tree itself, so it follows changes to the grammar.
 */
#include "commands/completions.hpp"

#include <ostream>

#include "cli/cli.hpp"

namespace jx::commands::completions {

void run(const cli::CompletionsArgs& args, std::ostream& out) {
  out << cli::generate_completions(args.shell, cli::Cli::command_tree(), "jx");
  out.flush();
}

}  // namespace jx::commands::completions
