// The timeline: Gantt-style rows (start, estimation, end, assignee, dependencies, parent,
// children) for a set of issues chosen by ids or by a search query.
//
// Which custom fields and link verbs carry that information is configurable (TimelineConfig).
// The requests throw ApiError; timeline_entry_from_issue never fails. Any thread may call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::models {

// Which fields and links the timeline reads; the defaults are those of YouTrack's Gantt chart.
struct TimelineConfig {
  std::string start_date_field = "Start date";
  std::string estimation_field = "Estimation";
  std::string due_date_field = "Due date";
  std::string assignee_field = "Assignee";
  std::string dependency_link = "depends on";  // verb whose targets are the issue's dependencies
  std::string aggregation_link = "parent for";  // outward verb joining a parent to its children
  std::int64_t minutes_per_day = 480;          // working minutes in a day; below 1 counts as 1
};

// One row of the timeline. JSON keys are snake case; absent optional members are left out.
struct TimelineEntry {
  std::string id;
  std::string summary;
  std::optional<std::string> start_date;  // YYYY-MM-DD, UTC
  std::optional<std::int64_t> estimation_minutes;
  std::optional<std::string> end_date;  // YYYY-MM-DD, UTC
  std::optional<bool> end_date_stored;  // true: the due-date field; false: computed
  std::optional<std::string> assignee;  // names joined with ", "
  std::vector<std::string> dependencies;
  std::optional<std::string> parent;
  std::vector<std::string> children;
};

// The rows in the order of the issue ids they were built from.
struct Timeline {
  std::vector<TimelineEntry> entries;
};

}  // namespace vexil_client::models

namespace vexil_client::api {

// Either a search query or a list of issue ids.
struct TimelineSelector {
  enum class Kind { query, ids };

  static TimelineSelector from_query(std::string query) { return {Kind::query, std::move(query), {}}; }
  static TimelineSelector from_ids(std::vector<std::string> ids) { return {Kind::ids, {}, std::move(ids)}; }

  Kind kind = Kind::ids;
  std::string query;             // when kind is query
  std::vector<std::string> ids;  // when kind is ids
};

// One issue as the timeline reads it; "idReadable" is required.
struct RawTimelineIssue {
  std::string id_readable;  // "idReadable"
  std::string summary;
  std::vector<models::CustomField> custom_fields;  // "customFields"
  std::vector<models::IssueLink> links;
};

// The ids of the selector: a list unchanged (no request), or every issue the query finds, in
// YouTrack's order (pages of 100).
std::vector<std::string> resolve_timeline_ids(const client::Client& client, const TimelineSelector& selector);

// Reads each issue in turn and computes its row; the first failure throws and nothing is returned.
models::Timeline build_timeline(const client::Client& client, const std::vector<std::string>& ids,
                                const models::TimelineConfig& config);

// The row of one issue: fields found by exact name (first of that name), the end taken from the
// due date or computed as start + ceil(estimation / minutes_per_day) days, links judged by their
// verb in any ASCII case. Values of unexpected shape are left absent.
models::TimelineEntry timeline_entry_from_issue(const RawTimelineIssue& issue, const models::TimelineConfig& config);

}  // namespace vexil_client::api

template <>
struct platform::json::Descriptor<vexil_client::models::TimelineEntry> {
  using R = vexil_client::models::TimelineEntry;
  static constexpr std::string_view name = "TimelineEntry";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("summary", &R::summary, Mode::defaulted),
      field("start_date", &R::start_date, Mode::optional, Omit::when_absent),
      field("estimation_minutes", &R::estimation_minutes, Mode::optional, Omit::when_absent),
      field("end_date", &R::end_date, Mode::optional, Omit::when_absent),
      field("end_date_stored", &R::end_date_stored, Mode::optional, Omit::when_absent),
      field("assignee", &R::assignee, Mode::optional, Omit::when_absent),
      field("dependencies", &R::dependencies, Mode::defaulted),
      field("parent", &R::parent, Mode::optional, Omit::when_absent),
      field("children", &R::children, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Timeline> {
  using R = vexil_client::models::Timeline;
  static constexpr std::string_view name = "Timeline";
  static constexpr auto fields = std::tuple{
      field("entries", &R::entries, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::api::RawTimelineIssue> {
  using R = vexil_client::api::RawTimelineIssue;
  static constexpr std::string_view name = "RawTimelineIssue";
  static constexpr auto fields = std::tuple{
      field("idReadable", &R::id_readable, Mode::required),
      field("summary", &R::summary, Mode::null_tolerant),
      field("customFields", &R::custom_fields, Mode::defaulted),
      field("links", &R::links, Mode::defaulted),
  };
};
