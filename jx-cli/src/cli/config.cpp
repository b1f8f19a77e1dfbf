/*
 * Declares the config command with its set, view and show subcommands and turns a parse result
 * into the matching ConfigCommands alternative, so a subcommand added to one function needs a
 * branch in the other.
 */
#include "cli/config.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

grammar::Command config_command() {
  return Command::group("config", "Manage CLI configuration")
      .subcommand(Command::command("set", "Set a config value (key: url, token, sprint, board)")
                      .arg(Arg::positional("key").required())
                      .arg(Arg::positional("value").required()))
      .subcommand(Command::command("view", "Print the active instance's configuration"))
      .subcommand(Command::command("show", "Print config with the token masked"));
}

ConfigCommands map_config(grammar::Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "set") {
    return {ConfigCommands::Set{{sub.text("key"), sub.text("value")}}};
  }
  if (name == "view") {
    return {ConfigCommands::View{}};
  }
  if (name == "show") {
    return {ConfigCommands::Show{}};
  }
  // Reached when the grammar accepts a name that has no branch above.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
