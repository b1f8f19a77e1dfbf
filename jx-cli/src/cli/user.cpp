/*
 * Declares the grammar of the `user` command group and turns a matched command line into a typed
 * UserCommands value. user_command registers subcommands and arguments by name, and map_user asks
 * for them by the same strings, so a rename or an added argument has to be made in both.
 */
#include "cli/user.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

grammar::Command user_command() {
  return Command::group("user", "Look up YouTrack users")
      .subcommand(Command::command("me", "Print the user the active token authenticates as")
                      .arg(Arg::flag("json").help("Emit JSON instead of a one-line summary")))
      .subcommand(Command::command("list", "List YouTrack users (by query)")
                      .arg(Arg::option("query").help("Optional case-insensitive substring filter on login or full name"))
                      .arg(Arg::option("top", ValueType::u32).default_value("50").help("Maximum number of users to return"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("show", "Show a single user by login")
                      .arg(Arg::positional("login").required())
                      .arg(Arg::flag("json").help("Emit JSON instead of a key-value listing")));
}

UserCommands map_user(grammar::Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "me") {
    return {UserCommands::Me{{sub.flag("json")}}};
  }
  if (name == "list") {
    // The braces fill UserListArgs by position, so this order has to follow its fields: query,
    // top, json.
    return {UserCommands::List{{sub.optional_text("query"), sub.u32("top"), sub.flag("json")}}};
  }
  if (name == "show") {
    return {UserCommands::Show{{sub.text("login"), sub.flag("json")}}};
  }
  // Also catches a subcommand added to the grammar without a branch above.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
