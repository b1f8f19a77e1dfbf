/*
 * Builds a timeline of the selected issues and prints it as JSON, as a table or as a note that
 * there are none. run() turns the arguments into a selector, resolves that to issue ids and has
 * the timeline built from those ids and the field settings. The work only reads, so there is no
 * dry-run branch, and the output ignores --quiet.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::issue::timeline {
namespace {

constexpr std::size_t k_summary_bytes = 40;

// Only a missing value becomes "-"; a value that is present but empty stays an empty cell.
std::string or_dash(const std::optional<std::string>& value) { return value ? *value : "-"; }

}  // namespace

std::string join_or_dash(const std::vector<std::string>& items) { return items.empty() ? "-" : join(items, ", "); }

std::string render_table(const vexil_client::models::Timeline& timeline) {
  presentation::Table table(
      {"ID", "SUMMARY", "START", "END", "EST (MIN)", "ASSIGNEE", "DEPENDS ON", "PARENT", "CHILDREN"});
  for (const vexil_client::models::TimelineEntry& entry : timeline.entries) {
    // The cells follow the order of the nine headings above, so a new column has to be added at
    // the same position in both lists. An estimation of 0 prints "0", while a missing one prints
    // "-".
    table.add_row({
        entry.id,
        presentation::compact_text(entry.summary, k_summary_bytes),
        or_dash(entry.start_date),
        or_dash(entry.end_date),
        entry.estimation_minutes ? std::to_string(*entry.estimation_minutes) : "-",
        or_dash(entry.assignee),
        join_or_dash(entry.dependencies),
        or_dash(entry.parent),
        join_or_dash(entry.children),
    });
  }
  return table.render();
}

void run(const Config& config, const cli::IssueTimelineArgs& args, std::ostream& out) {
  // The selection is checked before the instance's URL and token are.
  vexil_client::api::TimelineSelector selector;
  // A query wins when ids are given as well; the ids are then ignored.
  if (args.query) {
    selector = vexil_client::api::TimelineSelector::from_query(*args.query);
  } else if (!args.issue_ids.empty()) {
    selector = vexil_client::api::TimelineSelector::from_ids(args.issue_ids);
  } else {
    throw platform::MessageError("provide one or more issue ids or --query");
  }
  const vexil_client::client::Client client = config.client();
  // The values are matched by position, so their order must follow that of TimelineConfig.
  const vexil_client::models::TimelineConfig settings{args.start_field,     args.estimation_field, args.due_field,
                                                      args.assignee_field,  args.dependency_link,  args.aggregation_link,
                                                      args.minutes_per_day};
  // Both steps share one context, so a failure to resolve the ids is also reported under "build
  // timeline".
  const vexil_client::models::Timeline timeline = platform::with_context("build timeline", [&] {
    const std::vector<std::string> ids = vexil_client::api::resolve_timeline_ids(client, selector);
    return vexil_client::api::build_timeline(client, ids, settings);
  });
  if (args.json) {
    out << platform::json::to_text(timeline) << '\n';
  } else if (timeline.entries.empty()) {
    out << "No issues.\n";
  } else {
    out << render_table(timeline);
  }
  out.flush();
}

}  // namespace jx::commands::issue::timeline
