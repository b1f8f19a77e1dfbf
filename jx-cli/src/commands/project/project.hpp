// `jx project`: projects, their State values and their VCS integration processors.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/project.hpp"
#include "commands/shared.hpp"
#include "platform/json_record.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace jx::commands::project {

// Loads the active instance and runs the subcommand; each handler builds its client first.
void run(const cli::ProjectCommands& command, const Selection& selection);

void list(const cli::ProjectListArgs& args, const vexil_client::client::Client& client, std::ostream& out);
void show(const cli::ProjectShowArgs& args, const vexil_client::client::Client& client, std::ostream& out);
void states(const cli::ProjectStatesArgs& args, const vexil_client::client::Client& client, std::ostream& out);

// "" without a leader; the login without a full name; the full name without a login; else
// "<full name> (<login>)".
std::string leader_display(const std::optional<vexil_client::models::User>& leader);

void vcs_list(const cli::ProjectVcsListArgs& args, const vexil_client::client::Client& client, std::ostream& out);
void vcs_show(const cli::ProjectVcsShowArgs& args, const vexil_client::client::Client& client, std::ostream& out);
void vcs_add(const cli::ProjectVcsAddArgs& args, const vexil_client::client::Client& client, std::ostream& out);
void vcs_update(const cli::ProjectVcsUpdateArgs& args, const vexil_client::client::Client& client,
                std::ostream& out);
void vcs_delete(const cli::ProjectVcsDeleteArgs& args, const vexil_client::client::Client& client,
                std::ostream& out);

// The request a mutation would send, as a JSON envelope or as the lines "DRY-RUN: would send
// <endpoint>" and "payload: <compact JSON>" (no payload line for a null payload).
void emit_dry_run_mutation(bool json, std::string_view action, std::string_view project, std::string_view endpoint,
                           const platform::json::Json& payload, std::ostream& out);

// The payloads shown under --dry-run; the real requests are built by the REST client.
platform::json::Json vcs_add_payload(const cli::ProjectVcsAddArgs& args);
platform::json::Json vcs_update_payload(const cli::ProjectVcsUpdateArgs& args);

// The type name without its longest known suffix ("GiteaChangesProcessor" gives "Gitea"); a
// suffix that is the whole name does not count.
std::string_view short_processor_type(std::string_view name);

}  // namespace jx::commands::project
