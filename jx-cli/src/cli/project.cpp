/*
 * Builds the grammar for the `project` command tree and turns a matched command line into typed
 * values. project_command assembles the tree with the `vcs` group nested inside it, and
 * map_project reads the matches back by the same names, handing the `vcs` branch to map_vcs.
 * String literals link the two halves, so a subcommand or argument renamed in one must be renamed
 * in the other. The result is a ProjectCommands value for the caller to act on; no project is
 * looked up here.
 */
#include "cli/project.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

namespace {

constexpr std::string_view k_id_help = "Server-side processor id (from `vcs list`)";
constexpr std::string_view k_confirmation = "Emit JSON instead of a one-line confirmation";

// Builds a fresh Arg on each call, so every subcommand owns its copy. The literal is also the key
// that the mappers pass to text().
Arg short_name() { return Arg::positional("short_name").required(); }
Arg processor_id() { return Arg::positional("id").required().help(k_id_help); }

// `add` has a bare `disabled` flag, so leaving it out means enabled. `update` takes `enabled` with
// a boolean value instead, because there an omitted option must stay distinct from false.
// Arguments marked required are the ones map_vcs reads with text().
Command vcs_command() {
  return Command::group("vcs", "Manage the VCS integration processors configured on a project")
      .subcommand(Command::command("list", "List VCS processors (id, server, path, enabled, type)")
                      .arg(short_name())
                      .arg(Arg::flag("enabled_only").help("Hide disabled processors (default: show all)"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("show", "Show every setting of one processor by id")
                      .arg(short_name())
                      .arg(processor_id())
                      .arg(Arg::flag("json").help("Emit JSON instead of a key-value listing")))
      .subcommand(Command::command("add", "Add a Gitea/Forgejo processor referencing an existing VCS server")
                      .arg(short_name())
                      .arg(Arg::option("server").required().help("URL of an existing globally-configured VCS server"))
                      .arg(Arg::option("path").required().help("Repository path (e.g. owner/repo)"))
                      .arg(Arg::option("branch_spec").help("Branch specification (e.g. \"+:refs/heads/*\")"))
                      .arg(Arg::flag("disabled").help("Create the processor disabled (default: enabled)"))
                      .arg(Arg::flag("json").help(k_confirmation)))
      .subcommand(Command::command("update", "Update a processor's enabled / path / branch spec")
                      .arg(short_name())
                      .arg(processor_id())
                      .arg(Arg::option("enabled", ValueType::boolean).help("Toggle whether the processor is enabled"))
                      .arg(Arg::option("path").help("New repository path"))
                      .arg(Arg::option("branch_spec").help("New branch specification"))
                      .arg(Arg::flag("json").help(k_confirmation)))
      .subcommand(Command::command("delete", "Delete a processor by id")
                      .arg(short_name())
                      .arg(processor_id())
                      .arg(Arg::flag("json").help(k_confirmation)));
}

// Fills the result by nested aggregate initialisation: ProjectVcsCommands, then the chosen
// alternative, then its Args struct by position. The values must follow the field order in the
// header, since swapping two strings such as server and path would still compile.
ProjectVcsCommands map_vcs(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "list") {
    return {ProjectVcsCommands::List{{m.text("short_name"), m.flag("enabled_only"), m.flag("json")}}};
  }
  if (name == "show") {
    return {ProjectVcsCommands::Show{{m.text("short_name"), m.text("id"), m.flag("json")}}};
  }
  if (name == "add") {
    return {ProjectVcsCommands::Add{{m.text("short_name"), m.text("server"), m.text("path"),
                                     m.optional_text("branch_spec"), m.flag("disabled"), m.flag("json")}}};
  }
  if (name == "update") {
    // With id "7" and only enabled given, as false, the struct holds enabled = false and empty
    // optionals for path and branch_spec.
    return {ProjectVcsCommands::Update{{m.text("short_name"), m.text("id"), m.optional_boolean("enabled"),
                                        m.optional_text("path"), m.optional_text("branch_spec"), m.flag("json")}}};
  }
  if (name == "delete") {
    return {ProjectVcsCommands::Delete{{m.text("short_name"), m.text("id"), m.flag("json")}}};
  }
  // Reached when the name matches no branch above, for instance a subcommand added to vcs_command
  // but not mapped here.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace

grammar::Command project_command() {
  return Command::group("project", "Inspect YouTrack projects")
      .subcommand(Command::command("list", "List all projects (short name + id)")
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("show", "Show project metadata by short name")
                      .arg(short_name())
                      .arg(Arg::flag("json").help("Emit JSON instead of a key-value listing")))
      .subcommand(Command::command("states", "List the valid State values for a project")
                      .arg(short_name())
                      .arg(Arg::flag("json").help("Emit JSON instead of a list")))
      .subcommand(vcs_command());
}

ProjectCommands map_project(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "list") {
    return {ProjectCommands::List{{m.flag("json")}}};
  }
  if (name == "show") {
    return {ProjectCommands::Show{{m.text("short_name"), m.flag("json")}}};
  }
  if (name == "states") {
    return {ProjectCommands::States{{m.text("short_name"), m.flag("json")}}};
  }
  if (name == "vcs") {
    // Here m holds the matches below `vcs`, and map_vcs takes the next subcommand from it. For
    // `project vcs delete` with short_name "ABC" and id "7", the result is Vcs wrapping a
    // ProjectVcsCommands that holds Delete with {"ABC", "7", false}.
    return {ProjectCommands::Vcs{map_vcs(m)}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
