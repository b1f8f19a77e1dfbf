/*
 * Connects for the selected instance, then hands the client and the standard streams to the one
 * handler that matches the subcommand held in the variant. Connecting comes first, so its errors
 * surface before a handler starts.
 */
#include "commands/work/work.hpp"

#include <iostream>
#include <variant>

namespace jx::commands::work {

void run(const cli::WorkCommands& command, const Selection& selection) {
  // Kept as a named local because `client` refers to its member until the handler returns.
  const Connection connection = connect(selection);
  const vexil_client::client::Client& client = connection.client;
  if (const auto* add_command = std::get_if<cli::WorkCommands::Add>(&command.value)) {
    add::run(add_command->args, client, std::cout);
  } else if (const auto* check_command = std::get_if<cli::WorkCommands::Check>(&command.value)) {
    check::run(check_command->args, client, std::cout, std::cerr);
  } else if (const auto* list_command = std::get_if<cli::WorkCommands::List>(&command.value)) {
    list::run(list_command->args, client, std::cout);
  } else if (const auto* delete_command = std::get_if<cli::WorkCommands::Delete>(&command.value)) {
    delete_::run(delete_command->args, client, std::cin, std::cout);
  }
}

}  // namespace jx::commands::work
