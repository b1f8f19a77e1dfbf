#include "commands/auth/auth.hpp"

#include <iostream>
#include <variant>

#include "commands/auth/login.hpp"
#include "runtime.hpp"

namespace jx::commands::auth {

void run(const cli::AuthCommands& command, const Selection& selection) {
  const Context context{std::cout, runtime::is_quiet(), runtime::is_dry_run()};
  if (const auto* c = std::get_if<cli::AuthCommands::Login>(&command.value)) {
    login::run(c->args, selection, login::read_token_from_terminal, context);
  } else if (const auto* c = std::get_if<cli::AuthCommands::List>(&command.value)) {
    list::run(c->args, context);
  } else if (const auto* c = std::get_if<cli::AuthCommands::Use>(&command.value)) {
    use_cmd::run(c->args, context);
  } else if (const auto* c = std::get_if<cli::AuthCommands::Logout>(&command.value)) {
    logout::run(c->args, context);
  } else if (const auto* c = std::get_if<cli::AuthCommands::Verify>(&command.value)) {
    verify::run(c->args, selection, context);
  }
}

}  // namespace jx::commands::auth
