// Reading one issue whole (the issue report) and an issue's activity history.
//
// Any thread may call these; they throw ApiError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::models {

// Everything the report of one issue shows; written as JSON by the command line and the MCP
// server. Each list that could not be read is empty and has a line in `warnings`.
struct IssueInspect {
  Issue issue;
  std::vector<IssueComment> comments;
  std::vector<WorkItem> work_items;  // "workItems"
  std::vector<Sprint> sprints;
  std::vector<IssueLink> links;  // each with its direction (default "OUTWARD") and verb set
  std::vector<std::string> warnings;
};

}  // namespace vexil_client::models

template <>
struct platform::json::Descriptor<vexil_client::models::IssueInspect> {
  using R = vexil_client::models::IssueInspect;
  static constexpr std::string_view name = "IssueInspect";
  static constexpr auto fields = std::tuple{
      field("issue", &R::issue, Mode::required),
      field("comments", &R::comments, Mode::defaulted),
      field("workItems", &R::work_items, Mode::defaulted),
      field("sprints", &R::sprints, Mode::defaulted),
      field("links", &R::links, Mode::defaulted),
      field("warnings", &R::warnings, Mode::defaulted),
  };
};

namespace vexil_client::api {

// The issue with its comments, work items, sprints and links. Only the issue is mandatory: a
// failure to read it throws; a failure of any other read leaves its list empty and adds a warning
// ("comments: …", "work items: …", "sprints: …", "links: …", "links: skipped entry N: …").
models::IssueInspect inspect_issue(const client::Client& client, std::string_view issue_id);

// The issue's activities, optionally narrowed to categories (empty: all) and to a window of epoch
// milliseconds, read in pages of 100 until a page is short or `limit` entries are held; at most
// `limit` are returned (a limit of 0 still reads one page).
std::vector<models::Activity> list_issue_activities(const client::Client& client, std::string_view issue_id,
                                                    const std::vector<std::string>& categories,
                                                    std::optional<std::int64_t> start, std::optional<std::int64_t> end,
                                                    std::size_t limit);

}  // namespace vexil_client::api
