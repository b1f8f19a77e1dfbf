/*
 * Fetches the work items of one issue and writes them as JSON or as a ruled table with one row per
 * item. The fetch ends before the first write, so a failed request leaves the stream untouched and
 * travels up as a nested error.
 */
#include <ostream>
#include <vector>

#include <fmt/format.h>

#include "commands/work/work.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "presentation.hpp"
#include "vexil_client/api/work_items.hpp"
#include "vexil_client/duration.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::work::list {
namespace {

// A ready-made presentation text wins; the minutes count only when it is empty, so 90 minutes
// become 5400 seconds for humanize_duration. Zero or negative minutes give an empty cell, which
// also keeps negative values away from the unsigned cast.
std::string duration_cell(const vexil_client::models::WorkDuration& duration) {
  if (!duration.presentation.empty()) {
    return duration.presentation;
  }
  if (duration.minutes > 0) {
    // Saturates rather than overflows for absurd minute counts.
    const std::uint64_t minutes = static_cast<std::uint64_t>(duration.minutes);
    const std::uint64_t seconds = minutes > UINT64_MAX / 60 ? UINT64_MAX : minutes * 60;
    return vexil_client::duration::humanize_duration(seconds);
  }
  return {};
}

}  // namespace

void run(const cli::WorkListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::vector<vexil_client::models::WorkItemFull> items = platform::with_context(
      "list work items", [&] { return vexil_client::api::list_work_items_full(client, args.issue_id); });
  // Tested before emptiness, so that an empty list is still written as JSON and not as the
  // sentence below.
  if (args.json) {
    out << platform::json::to_text(items) << '\n';
  } else if (items.empty()) {
    out << fmt::format("No work items on {}.\n", args.issue_id);
  } else {
    presentation::Table table({"ID", "DATE", "DURATION", "AUTHOR", "TEXT"});
    for (const auto& item : items) {
      table.add_row({item.id, vexil_client::output::format_millis(item.date), duration_cell(item.duration),
                     vexil_client::output::author_name(item.author), item.text});
    }
    out << table.render();
  }
  out.flush();
}

}  // namespace jx::commands::work::list
