/*
 * Creates an issue from the command-line fields and reports it as JSON or as one line with its
 * readable id. The confirmation uses the issue returned by the server, not the arguments.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::issue::create {

void run(const cli::IssueCreateArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Read before the dry-run test, so a problem with the description's source shows up there too.
  // No description at all becomes an empty string.
  std::string description = read_text_arg(args.description, args.description_file).value_or("");
  if (dry_run()) {
    // The summary and project are checked by the real request only.
    say(out, fmt::format("DRY-RUN: would POST /api/issues for project '{}' with summary '{}'\n", args.project,
                         args.summary));
    return;
  }
  // Filled by position, so the order must match the request's fields. The description is moved and
  // is not usable afterwards.
  const vexil_client::api::CreateIssueRequest request{args.project, args.summary, std::move(description),
                                                      args.issue_type, args.assignee};
  const vexil_client::models::Issue issue =
      platform::with_context("create issue", [&] { return vexil_client::api::create_issue(client, request); });
  if (args.json) {
    out << platform::with_context("serialize issue as JSON", [&] { return platform::json::to_text(issue); }) << '\n';
    out.flush();
  } else {
    say(out, fmt::format("Created {}: {}\n", issue.id_readable, issue.summary));
  }
}

}  // namespace jx::commands::issue::create
