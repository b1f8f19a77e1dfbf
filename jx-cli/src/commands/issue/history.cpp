/*
 * Lists the changes made to an issue, optionally limited to a span of days and to chosen
 * categories. Options are checked and converted first, then one API call fetches the activities.
 * They leave either as JSON or as one text line per activity, where the removed and added values,
 * which may be null, a single element or an array, are cut down to short summaries.
 */
#include <ostream>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "vexil_client/api/inspect.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::issue::history {
namespace {

// Applied separately to the removed and the added side, so one line can hold two summaries of this
// size.
constexpr std::size_t k_summary_bytes = 60;

// An option that was not given stays nullopt and is never parsed. The option's name serves as the
// error context, so a bad date is reported against --since or --until.
std::optional<std::int64_t> day_bound(std::string_view option, const std::optional<std::string>& day) {
  if (!day) {
    return std::nullopt;
  }
  return platform::with_context(option, [&] { return vexil_client::output::parse_ymd_to_ms_utc(*day); });
}

// Emptiness is judged before white space is collapsed, so a value of blanks shows as "".
std::string shorten_or_dash(const std::string& text) {
  return text.empty() ? "-" : presentation::compact_text(text, k_summary_bytes);
}

}  // namespace

// Built on the first call and kept for the life of the process, so callers may hold the reference.
const std::vector<std::string>& default_categories() {
  static const std::vector<std::string> categories{
      "IssueCreatedCategory", "CustomFieldCategory", "SummaryCategory",   "DescriptionCategory",
      "IssueProjectCategory", "CommentsCategory",    "LinksCategory",     "TagsCategory",
      "SprintCategory",       "AttachmentsCategory", "WorkItemCategory",
  };
  return categories;
}

// Keys are tried in a fixed order, and an empty or non-string member counts as missing. For
// example, {"shortName": "", "name": "Bug"} gives "Bug". Values that are not objects go straight
// to the general presentation.
std::string summarize_one(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    for (const char* key : {"shortName", "localizedName", "name", "text"}) {
      const auto found = value.find(key);
      if (found != value.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
        return found->get<std::string>();
      }
    }
  }
  return vexil_client::output::presentation(value);
}

std::string summarize(const nlohmann::ordered_json& value) {
  if (value.is_null()) {
    return "-";
  }
  if (value.is_array()) {
    std::string joined;
    for (const nlohmann::ordered_json& element : value) {
      // Comparing addresses finds the first element without a counter, and elements of equal value
      // cannot confuse it. Elements shown as "a" and "b" become "a, b".
      if (&element != &value.front()) {
        joined += ", ";
      }
      joined += summarize_one(element);
    }
    // The size limit covers the joined list and not each element, so a long early element can
    // crowd out later ones.
    return shorten_or_dash(joined);
  }
  return shorten_or_dash(summarize_one(value));
}

void render(std::string_view issue_id, const std::vector<vexil_client::models::Activity>& activities,
            std::ostream& out) {
  if (activities.empty()) {
    out << fmt::format("No activities for {} in the requested window.\n", issue_id);
    out.flush();
    return;
  }
  std::string text = fmt::format("Activity history for {} ({} entries):\n\n", issue_id, activities.size());
  // Column widths in the line format are minimums: a name of 30 characters is printed whole and
  // pushes the rest of its line to the right.
  for (const vexil_client::models::Activity& activity : activities) {
    const std::string field = activity.field && !activity.field->name.empty() ? activity.field->name : "-";
    // Compiled once: the line's format would otherwise be parsed again for each entry.
    fmt::format_to(std::back_inserter(text), FMT_COMPILE("  {} {:<25} {:<22} {:<14} {} -> {}\n"),
                   vexil_client::output::format_millis(activity.timestamp),
                   vexil_client::output::author_name(activity.author), activity.category.id, field,
                   summarize(activity.removed), summarize(activity.added));
  }
  out << text;
  out.flush();
}

void run(const cli::IssueHistoryArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Refused before the dates are parsed and before the activities are requested.
  if (args.limit == 0) {
    throw platform::MessageError("--limit must be at least 1");
  }
  const std::optional<std::int64_t> start = day_bound("--since", args.since);
  const std::optional<std::int64_t> end = day_bound("--until", args.until);
  // Categories given by the user replace the default list; they are not added to it.
  const std::vector<std::string>& categories = args.categories.empty() ? default_categories() : args.categories;
  const std::vector<vexil_client::models::Activity> activities = platform::with_context("list issue activities", [&] {
    return vexil_client::api::list_issue_activities(client, args.issue_id, categories, start, end,
                                                    static_cast<std::size_t>(args.limit));
  });
  // This branch bypasses render, so values are not shortened and an empty result is still
  // serialized instead of becoming the "No activities" sentence.
  if (args.json) {
    out << platform::with_context("serialize activities as JSON",
                                  [&] { return platform::json::to_text(activities); })
        << '\n';
    out.flush();
  } else {
    render(args.issue_id, activities, out);
  }
}

}  // namespace jx::commands::issue::history
