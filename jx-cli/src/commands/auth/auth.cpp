/*
 * Routes a parsed `jx auth` command to the function that carries it out, with one context built
 * from stdout and the process-wide quiet and dry-run flags. Only login and verify also receive the
 * selection, since they depend on which instance or config file was chosen.
 */
#include "commands/auth/auth.hpp"

#include <iostream>
#include <variant>

#include "commands/auth/login.hpp"
#include "runtime.hpp"

namespace jx::commands::auth {

void run(const cli::AuthCommands& command, const Selection& selection) {
  const Context context{std::cout, runtime::is_quiet(), runtime::is_dry_run()};
  if (const auto* login_command = std::get_if<cli::AuthCommands::Login>(&command.value)) {
    // The token reader is passed in as a function, so login itself is not tied to a terminal.
    login::run(login_command->args, selection, login::read_token_from_terminal, context);
  } else if (const auto* list_command = std::get_if<cli::AuthCommands::List>(&command.value)) {
    list::run(list_command->args, context);
  } else if (const auto* use_command = std::get_if<cli::AuthCommands::Use>(&command.value)) {
    use_cmd::run(use_command->args, context);
  } else if (const auto* logout_command = std::get_if<cli::AuthCommands::Logout>(&command.value)) {
    logout::run(logout_command->args, context);
  } else if (const auto* verify_command = std::get_if<cli::AuthCommands::Verify>(&command.value)) {
    verify::run(verify_command->args, selection, context);
  }
}

}  // namespace jx::commands::auth
