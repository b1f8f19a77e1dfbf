/*
 * Changes several fields of an issue in one call. The summary and description go out in one
 * request, while state, priority, type and assignee are combined into a single text command sent
 * in a second one. The command is built before either request and before the dry-run preview, so a
 * refused value stops the run with nothing changed.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::update {
namespace {

// Appends "keyword value" to the command, with a blank between parts. `what` names the option in
// the error text, as the keyword can differ from it: the assignee's keyword is "for". A missing or
// empty value adds nothing.
void add_part(std::string& command, std::string_view keyword, std::string_view what,
              const std::optional<std::string>& value) {
  if (!value || value->empty()) {
    return;
  }
  if (value->find_first_of("{}") != std::string::npos) {
    throw vexil_client::api::ApiError::invalid(fmt::format("{} '{}' must not contain '{{' or '}}'", what, *value));
  }
  if (!command.empty()) {
    command += ' ';
  }
  command += keyword;
  command += ' ';
  command += *value;
}

}  // namespace

std::string build_field_command(const cli::IssueUpdateArgs& args) {
  // The parts keep this fixed order: state "Open" and assignee "ann" give "state Open for ann".
  // With no values the result is empty, which run() takes as no command to send.
  std::string command;
  add_part(command, "state", "state", args.state);
  add_part(command, "priority", "priority", args.priority);
  add_part(command, "type", "type", args.issue_type);
  add_part(command, "for", "assignee", args.assignee);
  return command;
}

void run(const cli::IssueUpdateArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::optional<std::string> description = read_text_arg(args.description, args.description_file);
  if (!description && !args.summary && !args.state && !args.priority && !args.issue_type && !args.assignee) {
    throw platform::MessageError(
        "no fields to update: pass --summary, --description, --description-file, --state, --priority, --type, or "
        "--assignee");
  }
  const std::string command = build_field_command(args);
  // The preview is plain text and returns before the JSON branch. Its conditions mirror those of
  // the real requests below, so the two must be changed together.
  if (dry_run()) {
    std::string text = fmt::format("DRY-RUN: would update {}\n", args.issue_id);
    if (args.summary) {
      text += fmt::format("  - POST /api/issues/{} with new summary\n", args.issue_id);
    }
    if (description) {
      text += fmt::format("  - POST /api/issues/{} with new description\n", args.issue_id);
    }
    if (!command.empty()) {
      text += fmt::format("  - POST /api/commands with `{}`\n", command);
    }
    say(out, text);
    return;
  }
  if (args.summary || description) {
    platform::with_context("update top-level fields",
                           [&] { vexil_client::api::update_issue(client, args.issue_id, args.summary, description); });
  }
  // This is the second request: if it fails, a new summary or description has already been sent.
  if (!command.empty()) {
    platform::with_context(fmt::format("apply command `{}`", command),
                           [&] { vexil_client::api::apply_command_one(client, args.issue_id, command); });
  }
  if (args.json) {
    // This record has its own shape and does not use envelope(); its "command" is "" when only the
    // summary or description was given.
    Json record = Json::object();
    record["id"] = args.issue_id;
    record["command"] = command;
    record["summary_updated"] = args.summary.has_value();
    record["description_updated"] = description.has_value();
    print_json(out, record);
  } else {
    say(out, fmt::format("Updated {}.\n", args.issue_id));
  }
}

}  // namespace jx::commands::issue::update
