/*
 * Defines the `work` command group and converts its matches into one of the four WorkCommands
 * alternatives. The argument names given to the grammar in work_command are the lookup keys in
 * map_work, and both must change together. map_work passes dates and ids on as text and does not
 * check their form.
 */
#include "cli/work.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

grammar::Command work_command() {
  // Shared by add and delete, the two subcommands that change data; check and list describe their
  // own JSON output.
  constexpr std::string_view k_envelope = "Emit a JSON envelope describing the action instead of a status line";
  return Command::group("work", "Manage work items")
      .subcommand(Command::command("add", "Log a work item")
                      .arg(Arg::positional("issue_id").required())
                      .arg(Arg::positional("minutes", ValueType::u32).required())
                      .arg(Arg::positional("description").required().multiple())
                      .arg(Arg::flag("json").help(k_envelope)))
      .subcommand(Command::command("check", "List issues with no work logged today (or `--date`)")
                      .arg(Arg::option("date").help("Date to check (YYYY-MM-DD, UTC). Defaults to today"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a marker-list")))
      .subcommand(Command::command("list", "Show work-item history for a single issue")
                      .arg(Arg::positional("issue_id").required())
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("delete", "Delete a work item by id")
                      .arg(Arg::positional("issue_id").required())
                      .arg(Arg::positional("work_id").required())
                      .arg(Arg::flag("yes").short_name('y').help("Skip the confirmation prompt"))
                      .arg(Arg::flag("json").help(k_envelope)));
}

WorkCommands map_work(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "add") {
    // `jx work add AB-1 30 fix login` gives issue_id "AB-1", minutes 30 and the description words
    // "fix" and "login". The description is the last positional because it takes the words that
    // remain.
    return {WorkCommands::Add{{m.text("issue_id"), m.u32("minutes"), m.texts("description"), m.flag("json")}}};
  }
  if (name == "check") {
    return {WorkCommands::Check{{m.optional_text("date"), m.flag("json")}}};
  }
  if (name == "list") {
    return {WorkCommands::List{{m.text("issue_id"), m.flag("json")}}};
  }
  if (name == "delete") {
    return {WorkCommands::Delete{{m.text("issue_id"), m.text("work_id"), m.flag("yes"), m.flag("json")}}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
