/*
 * Declares `jx board` with its single `list` subcommand and maps the matches to a record, throwing
 * a mapping error for a name it has no branch for.
 */
#include "cli/board.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

grammar::Command board_command() {
  return Command::group("board", "Manage agile boards")
      .subcommand(Command::command("list", "List agile boards").arg(Arg::flag("json").help("Emit JSON instead of a table")));
}

BoardCommands map_board(grammar::Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "list") {
    return {BoardCommands::List{{sub.flag("json")}}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
