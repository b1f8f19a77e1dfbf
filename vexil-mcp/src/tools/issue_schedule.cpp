// The timeline and schedule tools.
//
// get_issue_timeline reads each selected issue and computes its row (YouTrack has no timeline
// resource); set_issue_schedule writes dates and the estimation one request at a time and is not
// atomic: steps done before a failing one stay done.
#include <fmt/format.h>

#include "platform/text.hpp"
#include "vexil_client/api/custom_fields.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_client/api/timeline.hpp"
#include "vexil_mcp/tools/issues.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::issues {

namespace {

void override_with(std::string& setting, const std::optional<std::string>& value) {
  if (value) {
    setting = *value;
  }
}

}  // namespace

ToolResult get_issue_timeline(const Client& client, const TimelineArgs& args) {
  using vexil_client::api::TimelineSelector;
  std::optional<TimelineSelector> selector;
  if (args.issue_ids && args.query) {
    return error::invalid_params("provide either query or issue_ids, not both");
  }
  if (args.issue_ids && !args.issue_ids->empty()) {
    selector = TimelineSelector::from_ids(*args.issue_ids);
  } else if (args.query && !platform::text::trim(*args.query).empty()) {
    selector = TimelineSelector::from_query(*args.query);
  } else {
    return error::invalid_params("provide a non-empty query or issue_ids");
  }

  vexil_client::models::TimelineConfig config;
  override_with(config.start_date_field, args.start_date_field);
  override_with(config.estimation_field, args.estimation_field);
  override_with(config.due_date_field, args.due_date_field);
  override_with(config.assignee_field, args.assignee_field);
  override_with(config.dependency_link, args.dependency_link);
  override_with(config.aggregation_link, args.aggregation_link);
  if (args.minutes_per_day) {
    config.minutes_per_day = *args.minutes_per_day;
  }

  const std::vector<std::string> ids = vexil_client::api::resolve_timeline_ids(client, *selector);
  return util::json(vexil_client::api::build_timeline(client, ids, config));
}

ToolResult set_issue_schedule(const Client& client, const SetScheduleArgs& args) {
  if (!args.start_date && !args.due_date && !args.estimation_minutes) {
    return error::invalid_params("provide at least one of start_date, due_date, or estimation_minutes");
  }
  const std::string start_field = args.start_date_field.value_or("Start date");
  const std::string due_field = args.due_date_field.value_or("Due date");

  // Insertion order is kept; the same field named twice keeps its first place and the last value.
  Json applied = Json::object();
  if (args.start_date) {
    vexil_client::api::set_date_field(client, args.issue_id, start_field, *args.start_date);
    applied[start_field] = *args.start_date;
  }
  if (args.due_date) {
    vexil_client::api::set_date_field(client, args.issue_id, due_field, *args.due_date);
    applied[due_field] = *args.due_date;
  }
  if (args.estimation_minutes) {
    const std::string estimation = fmt::format("{}m", *args.estimation_minutes);
    vexil_client::api::apply_command_one(client, args.issue_id, "Estimation " + estimation);
    applied["Estimation"] = estimation;
  }
  return util::json(Json{{"ok", true}, {"issue_id", args.issue_id}, {"applied", std::move(applied)}});
}

}  // namespace vexil_mcp::tools::issues
