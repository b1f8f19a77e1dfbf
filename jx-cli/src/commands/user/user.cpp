/*
 * Connects to the selected instance and passes its client to the one user subcommand the command
 * line chose, with standard output as the destination.
 */
#include "commands/user/user.hpp"

#include <iostream>
#include <variant>

namespace jx::commands::user {

void run(const cli::UserCommands& command, const Selection& selection) {
  // Must stay alive for the whole dispatch, as the client used below is a reference into it.
  const Connection connection = connect(selection);
  const vexil_client::client::Client& client = connection.client;
  if (const auto* me_command = std::get_if<cli::UserCommands::Me>(&command.value)) {
    me(me_command->args, client, std::cout);
  } else if (const auto* list_command = std::get_if<cli::UserCommands::List>(&command.value)) {
    list(list_command->args, client, std::cout);
  } else if (const auto* show_command = std::get_if<cli::UserCommands::Show>(&command.value)) {
    show(show_command->args, client, std::cout);
  }
}

}  // namespace jx::commands::user
