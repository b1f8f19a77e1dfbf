/*
 * Defines the `sprint` subcommands and converts their matches into a SprintCommands value.
 * sprint_command declares the arguments, and map_sprint picks a branch by subcommand name and
 * reads each argument under the name it was declared with, so both functions must change together.
 * Values are passed on as given: the board fallback and the meaning of the dates are left to
 * whoever consumes the result.
 */
#include "cli/sprint.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

namespace {
// Not marked required, so map_sprint reads it with optional_text() and an omitted board reaches
// the caller as an empty optional.
Arg board_option() { return Arg::option("board").help("Board name (defaults to the `board` config value)"); }
}  // namespace

grammar::Command sprint_command() {
  return Command::group("sprint", "Manage sprints")
      .subcommand(Command::command("list", "List sprints on a board")
                      .arg(board_option())
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("current", "Show the current sprint on a board")
                      .arg(board_option())
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("create", "Create a new sprint on a board")
                      .arg(board_option())
                      .arg(Arg::option("name").required().help("Name of the new sprint"))
                      .arg(Arg::option("start").help("Start date as `YYYY-MM-DD` UTC. Optional"))
                      .arg(Arg::option("finish").help("Finish date as `YYYY-MM-DD` UTC. Optional"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a status line")))
      .subcommand(Command::command("update", "Update an existing sprint (rename and / or change dates)")
                      .arg(Arg::positional("sprint").required().help("Existing sprint name on the board"))
                      .arg(board_option())
                      .arg(Arg::option("name").help("New name to rename the sprint to"))
                      .arg(Arg::option("start").help("New start date as `YYYY-MM-DD` UTC"))
                      .arg(Arg::option("finish").help("New finish date as `YYYY-MM-DD` UTC"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a status line")));
}

SprintCommands map_sprint(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "list") {
    return {SprintCommands::List{{m.optional_text("board"), m.flag("json")}}};
  }
  if (name == "current") {
    return {SprintCommands::Current{{m.optional_text("board"), m.flag("json")}}};
  }
  if (name == "create") {
    // Values go in field order: board, name, start, finish, json. The three optionals share one
    // type, so a swapped start and finish would still compile.
    return {SprintCommands::Create{
        {m.optional_text("board"), m.text("name"), m.optional_text("start"), m.optional_text("finish"), m.flag("json")}}};
  }
  if (name == "update") {
    // `sprint` is the existing name and `name` the new one. Renaming "S1" to "S2" gives sprint =
    // "S1" and name = "S2", with start and finish empty.
    return {SprintCommands::Update{{m.text("sprint"), m.optional_text("board"), m.optional_text("name"),
                                    m.optional_text("start"), m.optional_text("finish"), m.flag("json")}}};
  }
  // A subcommand declared in sprint_command without a branch above ends up here.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
