/*
 * Dispatches the parsed project command to its handler and implements the read-only ones that list
 * projects, show one project and list State values. The configuration is loaded once, and the
 * chosen branch then builds a client from it and passes on standard output. Handlers fetch first
 * and print afterwards, so a failed request leaves no partial output. They write either JSON or
 * text to the stream they are given and flush it at the end.
 */
#include "commands/project/project.hpp"

#include <iostream>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands/overloaded.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "vexil_client/api/projects.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::project {

void run(const cli::ProjectCommands& command, const Selection& selection) {
  const vexil_config::LoadedConfig active = vexil_config::Config::load_active(selection.config, selection.instance);
  // Called inside the chosen branch, so the client is built only after dispatch. The temporary it
  // returns lives until the handler call ends, which is long enough for the handler's reference.
  const auto client = [&] { return active.config.client(); };
  std::ostream& out = std::cout;
  std::visit(Overloaded{
                 [&](const cli::ProjectCommands::List& c) { list(c.args, client(), out); },
                 [&](const cli::ProjectCommands::Show& c) { show(c.args, client(), out); },
                 [&](const cli::ProjectCommands::States& c) { states(c.args, client(), out); },
                 [&](const cli::ProjectCommands::Vcs& v) {
                   // The VCS group is itself a variant, so it needs a second visit. Both visitors
                   // list their alternatives without a catch-all, so a new subcommand without a
                   // branch fails to compile.
                   std::visit(Overloaded{
                                  [&](const cli::ProjectVcsCommands::List& c) { vcs_list(c.args, client(), out); },
                                  [&](const cli::ProjectVcsCommands::Show& c) { vcs_show(c.args, client(), out); },
                                  [&](const cli::ProjectVcsCommands::Add& c) { vcs_add(c.args, client(), out); },
                                  [&](const cli::ProjectVcsCommands::Update& c) { vcs_update(c.args, client(), out); },
                                  [&](const cli::ProjectVcsCommands::Delete& c) { vcs_delete(c.args, client(), out); },
                              },
                              v.commands.value);
                 },
             },
             command.value);
}

// Full name "Ann Lee" with login "alee" gives "Ann Lee (alee)". If both are empty, the first test
// returns the empty login, so the result is "" and no stray parentheses appear.
std::string leader_display(const std::optional<vexil_client::models::User>& leader) {
  if (!leader) {
    return {};
  }
  if (leader->full_name.empty()) {
    return leader->login;
  }
  if (leader->login.empty()) {
    return leader->full_name;
  }
  return fmt::format("{} ({})", leader->full_name, leader->login);
}

void list(const cli::ProjectListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::vector<vexil_client::models::Project> projects =
      platform::with_context("list projects", [&] { return vexil_client::api::list_projects(client); });
  // JSON is tested before emptiness, so scripts get an encoded empty list rather than the sentence
  // meant for people.
  if (args.json) {
    out << platform::json::to_text(projects) << '\n';
  } else if (projects.empty()) {
    out << "No projects.\n";
  } else {
    presentation::Table table({"SHORT NAME", "NAME", "LEADER", "ARCHIVED", "DESCRIPTION", "ID"});
    for (const auto& p : projects) {
      // The table leaves the cell blank for projects that are not archived, so the "yes" entries
      // stand out; the single-project view spells out "no".
      table.add_row({p.short_name, p.name, leader_display(p.leader), p.archived ? "yes" : "", p.description, p.id});
    }
    out << table.render();
  }
  out.flush();
}

void show(const cli::ProjectShowArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  // Unlike the list handlers, this adds no context of its own, so an error from the request
  // reaches the caller unchanged.
  const vexil_client::models::Project p = vexil_client::api::get_project(client, args.short_name);
  if (args.json) {
    out << platform::json::to_text(p) << '\n';
  } else {
    out << fmt::format("short name:  {}\nname:        {}\nid:          {}\narchived:    {}\nleader:      {}\n"
                       "description: {}\n",
                       p.short_name, p.name, p.id, p.archived ? "yes" : "no", leader_display(p.leader),
                       p.description);
  }
  out.flush();
}

void states(const cli::ProjectStatesArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  // The project's short name goes into the error context, so a failure says which project was
  // being read.
  const std::vector<vexil_client::models::BundleValue> values =
      platform::with_context(fmt::format("list states for {}", args.short_name),
                             [&] { return vexil_client::api::list_project_states(client, args.short_name); });
  if (args.json) {
    out << platform::json::to_text(values) << '\n';
  } else if (values.empty()) {
    out << fmt::format("No State values defined for {}.\n", args.short_name);
  } else {
    presentation::Table table({"STATE", "RESOLVED", "DESCRIPTION"});
    for (const auto& v : values) {
      // A blank RESOLVED cell means the state is unresolved.
      table.add_row({v.name, v.is_resolved ? "yes" : "", v.description});
    }
    out << table.render();
  }
  out.flush();
}

}  // namespace jx::commands::project
