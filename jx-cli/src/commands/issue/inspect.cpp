/*
 * Shows an issue together with its sprints, comments, work items and links, all fetched by one
 * call. The result is either serialized whole as JSON or handed to render, which prints titled
 * sections in a fixed order. The small helpers above render choose fallback texts, so that missing
 * data still gives a readable line.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "presentation.hpp"
#include "vexil_client/duration.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"

namespace jx::commands::issue::inspect {
namespace {

// Shared by the comments and the work items, so a change here alters both sections.
constexpr std::size_t k_recent = 5;
constexpr std::size_t k_text_bytes = 180;

void section(std::ostream& out, std::string_view title) { out << '\n' << title << '\n'; }

// Indents each line by two blanks and keeps blank lines inside the text. A final newline adds no
// extra line: "a\n" prints one line, while "a\n\nb" prints three.
void print_description(const std::string& description, std::ostream& out) {
  if (description.empty()) {
    out << "  (none)\n";
    return;
  }
  std::string_view rest = description;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A carriage return is dropped only as part of a "\r\n" pair; one at the end of an
    // unterminated last line is kept.
    if (line.ends_with('\r') && end != std::string_view::npos) {
      line.remove_suffix(1);
    }
    out << "  " << line << '\n';
    // The case without a newline needs its own branch: npos + 1 wraps to 0, so substr would return
    // the same text again and the loop would not end. When the newline is the last byte,
    // substr(end + 1) is a valid empty view.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
}

// A ready-made presentation wins over the minute count. Without one, 90 minutes are passed on as
// 90 * 60 = 5400. The test for a positive count comes before the cast to unsigned, as a negative
// count would turn into a huge duration.
std::string work_duration(const vexil_client::models::WorkDuration& duration) {
  if (!duration.presentation.empty()) {
    return duration.presentation;
  }
  if (duration.minutes > 0) {
    return vexil_client::duration::humanize_duration(static_cast<std::uint64_t>(duration.minutes) * 60, 0);
  }
  return "";
}

// Takes the first text that is present and not empty, the localized name before the plain one. The
// fixed word at the end means that the label is never empty.
std::string link_label(const vexil_client::models::IssueLinkType& type) {
  if (type.localized_name && !type.localized_name->empty()) {
    return *type.localized_name;
  }
  if (!type.name.empty()) {
    return type.name;
  }
  if (type.target_to_source && !type.target_to_source->empty()) {
    return *type.target_to_source;
  }
  return "linked";
}

}  // namespace

// The colon is joined to the label before padding, so the blanks fall after it: "Type" becomes
// "Type:" and seven blanks. A label longer than eleven characters is not cut and shifts its value
// to the right.
void print_field(std::string_view label, std::string_view value, std::ostream& out) {
  out << fmt::format("  {:<12} {}\n", fmt::format("{}:", label), value.empty() ? std::string_view("N/A") : value);
}

void render(const vexil_client::models::IssueInspect& inspect, std::ostream& out) {
  using vexil_client::output::author_name;
  using vexil_client::output::format_millis;
  const vexil_client::models::Issue& issue = inspect.issue;
  out << fmt::format("{}: {}\n", issue.id_readable, issue.summary);

  section(out, "Description:");
  print_description(issue.description, out);

  section(out, "Fields:");
  // Several names can stand behind one row, as for the assignee, whose field may be called by
  // either of two names. A row is printed even when the lookup gives an empty text; print_field
  // then shows "N/A".
  const auto field = [&](std::string_view label, std::vector<std::string> names) {
    print_field(label, vexil_client::output::custom_field_presentation(issue.custom_fields, names), out);
  };
  field("Type", {"Type"});
  field("State", {"State"});
  field("Priority", {"Priority"});
  field("Assignee", {"Assignee", "Assignee(s)"});
  field("Estimation", {"Estimation"});
  field("Spent time", {"Spent time"});

  section(out, "Sprints:");
  if (inspect.sprints.empty()) {
    out << "  (none)\n";
  }
  for (const vexil_client::models::Sprint& sprint : inspect.sprints) {
    out << fmt::format("  - {}{}\n", sprint.name, sprint.is_current ? " [current]" : "");
  }

  section(out, "Recent comments:");
  if (inspect.comments.empty()) {
    out << "  (none)\n";
  }
  for (const vexil_client::models::IssueComment& comment : vexil_client::output::tail(inspect.comments, k_recent)) {
    // The creation time is optional for a comment, so a dash takes its place; a work item's date
    // is used directly.
    out << fmt::format("  - {} {}: {}\n", comment.created ? format_millis(*comment.created) : std::string("-"),
                       author_name(comment.author), presentation::compact_text(comment.text, k_text_bytes));
  }

  section(out, "Recent work items:");
  if (inspect.work_items.empty()) {
    out << "  (none)\n";
  }
  for (const vexil_client::models::WorkItem& item : vexil_client::output::tail(inspect.work_items, k_recent)) {
    out << fmt::format("  - {} {} {}: {}\n", format_millis(item.date), work_duration(item.duration),
                       author_name(item.author), presentation::compact_text(item.text, k_text_bytes));
  }

  section(out, "Links:");
  // Records whether a linked issue was printed, not whether `links` has entries. Link types that
  // come with empty issue lists print nothing, and the section must then still say "(none)".
  bool any_link = false;
  for (const vexil_client::models::IssueLink& link : inspect.links) {
    const std::string label = link_label(link.link_type);
    for (const vexil_client::models::Issue& linked : link.issues) {
      out << fmt::format("  - {}: {} {}{}\n", label, linked.id_readable, linked.summary,
                         linked.resolved ? " [resolved]" : "");
      any_link = true;
    }
  }
  if (!any_link) {
    out << "  (none)\n";
  }

  // Unlike the sections above, this one is left out entirely when it has nothing to show.
  if (!inspect.warnings.empty()) {
    section(out, "Warnings:");
    for (const std::string& warning : inspect.warnings) {
      out << fmt::format("  - {}\n", warning);
    }
  }
  out.flush();
}

void run(const Config& config, const cli::IssueInspectArgs& args, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const vexil_client::models::IssueInspect inspect =
      platform::with_context("inspect issue", [&] { return vexil_client::api::inspect_issue(client, args.issue_id); });
  // The JSON is made from the whole fetched object, without the limits on entries and text length
  // that render applies.
  if (args.json) {
    out << platform::with_context("serialize inspect as JSON", [&] { return platform::json::to_text(inspect); })
        << '\n';
    out.flush();
  } else {
    render(inspect, out);
  }
}

}  // namespace jx::commands::issue::inspect
