/*
 * Sets the start date, the due date or both on an issue, each through its own request to a named
 * date field. Changes are collected as they are made, and the report is built from that list, so
 * it shows only the dates that were given.
 */
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/custom_fields.hpp"

namespace jx::commands::issue::schedule {

void run(const cli::IssueScheduleArgs& args, const Config& config, std::ostream& out) {
  // Without this check the command would send nothing and still report success with an empty list.
  if (!args.start_date && !args.due_date) {
    throw platform::MessageError("pass at least one of --start-date / --due-date");
  }
  const vexil_client::client::Client client = config.client();
  // (field, date as typed), start first; each change is its own request and stays when a later one fails.
  std::vector<std::pair<std::string, std::string>> changes;
  // A change is recorded only after its request succeeded, or at once in a dry run. An exception
  // leaves run before anything is printed, even if the start date has already been set.
  const auto change = [&](const std::string& field, const std::optional<std::string>& date) {
    if (!date) {
      return;
    }
    if (!dry_run()) {
      platform::with_context(fmt::format("set {} on {}", field, args.issue_id),
                             [&] { vexil_client::api::set_date_field(client, args.issue_id, field, *date); });
    }
    changes.emplace_back(field, *date);
  };
  change(args.start_field, args.start_date);
  change(args.due_field, args.due_date);

  if (args.json) {
    Json fields = Json::array();
    for (const auto& [field, date] : changes) {
      Json entry = Json::object();
      entry["field"] = field;
      entry["date"] = date;
      fields.push_back(std::move(entry));
    }
    Json members = Json::object();
    members["fields"] = std::move(fields);
    print_json(out, envelope("issue", args.issue_id, "schedule", std::move(members)));
    return;
  }
  std::vector<std::string> shown;
  for (const auto& [field, date] : changes) {
    // The text form pairs each field with its date as typed; two changes are joined as
    // "field=date, field=date".
    shown.push_back(field + "=" + date);
  }
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would set {} on {}.\n", join(shown, ", "), args.issue_id));
  } else {
    say(out, fmt::format("Scheduled {} ({}).\n", args.issue_id, join(shown, ", ")));
  }
}

}  // namespace jx::commands::issue::schedule
