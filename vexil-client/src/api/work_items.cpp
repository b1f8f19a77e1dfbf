/*
 * Logs, lists and deletes the work items of an issue, and builds two larger operations on them.
 * check_work looks for assigned issues without work in a time range and carries on past an issue
 * it cannot read. daily_sync runs its steps in a fixed order and stops at the first API failure,
 * reporting the steps already done, which stay in effect on the server.
 */
#include "vexil_client/api/work_items.hpp"

#include <utility>

#include "platform/log.hpp"
#include "platform/percent.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

using models::Json;

std::string work_items_path(std::string_view issue_id) {
  return "/api/issues/" + platform::percent_encode(issue_id) + "/timeTracking/workItems";
}

// `error` must hold an ApiError: rethrowing a null pointer is undefined, and another exception
// type would escape from here.
const ApiError& api_error_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiError& e) {
    // libstdc++ rethrows the stored object itself, so the reference lives as long as `error`.
    return e;
  }
}

bool has_work_in(const std::vector<WorkItemDateOnly>& items, std::int64_t start_ms, std::int64_t end_ms) {
  for (const WorkItemDateOnly& item : items) {
    // The range is half open: with start 0 and end 86400000, an item dated 86400000 belongs to the
    // next day.
    if (start_ms <= item.date && item.date < end_ms) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The base is initialized before the members, so it reads the parameter `error`, which is moved
// into m_error only afterwards.
DailySyncFailure::DailySyncFailure(std::vector<std::string> completed, std::exception_ptr error)
    : platform::Error(api_error_of(error).what(), api_error_of(error).cause()),
      m_completed(std::move(completed)),
      m_error(std::move(error)) {}

const ApiError& DailySyncFailure::error() const { return api_error_of(m_error); }

void DailySyncFailure::rethrow_error() const { std::rethrow_exception(m_error); }

void add_work_item(const client::Client& client, std::string_view issue_id, std::uint32_t minutes,
                   std::string_view text) {
  // Both checks run before the request, so bad input never reaches the server.
  if (minutes == 0) {
    throw ApiError::invalid("minutes must be positive");
  }
  if (text.empty()) {
    throw ApiError::invalid("description is required");
  }
  Json body = Json::object();
  body["duration"] = Json{{"presentation", std::to_string(minutes) + "m"}};
  body["text"] = text;
  client.post_ignore(work_items_path(issue_id) + "?fields=date,duration(minutes),author(login),text", body);
}

std::vector<models::WorkItemFull> list_work_items_full(const client::Client& client, std::string_view issue_id) {
  return fetch_all_pages<models::WorkItemFull>(
      client, work_items_path(issue_id) + "?fields=id,date,duration(minutes,presentation),author(login,fullName),text");
}

void delete_work_item(const client::Client& client, std::string_view issue_id, std::string_view work_item_id) {
  client.delete_ignore(work_items_path(issue_id) + "/" + platform::percent_encode(work_item_id));
}

WorkCheck check_work(const client::Client& client, std::int64_t start_ms, std::int64_t end_ms) {
  const std::vector<AssignedIssue> issues =
      fetch_all_pages<AssignedIssue>(client, "/api/issues?fields=idReadable,summary,updated&query=for:me");
  WorkCheck check;
  for (const AssignedIssue& issue : issues) {
    std::vector<WorkItemDateOnly> items;
    // Only the per-issue fetch is guarded; a failure to list the issues themselves ends the whole
    // check.
    try {
      items = fetch_all_pages<WorkItemDateOnly>(client, work_items_path(issue.id_readable) + "?fields=date");
    } catch (const ApiError& e) {
      LOG(platform::log::Level::warn, "vexil_client::api", "could not fetch work items for issue; skipping",
          field("issue", issue.id_readable), field("error", e.what()));
      check.unchecked.push_back(UncheckedIssue{issue.id_readable, e.what()});
      // Without this the empty list would make the issue look like one with no work, though
      // nothing is known about it.
      continue;
    }
    if (!has_work_in(items, start_ms, end_ms)) {
      check.missing.push_back(issue.id_readable + ": " + issue.summary);
    }
  }
  return check;
}

std::vector<std::string> daily_sync(const client::Client& client, std::string_view issue_id,
                                    const DailySyncRequest& request) {
  // Throws DailySyncFailure even for bad input, so callers handle one type with an empty completed
  // list.
  if (request.minutes == 0 && request.comment.empty() && request.state.empty()) {
    throw DailySyncFailure(
        {}, std::make_exception_ptr(ApiError::invalid("nothing to do: provide --minutes, --comment, or --state")));
  }
  std::vector<std::string> completed;
  const auto step = [&](auto&& run, std::string line) {
    try {
      run();
    } catch (const ApiError&) {
      // Moving from `completed` is fine because the throw ends daily_sync. A line is added only
      // after its step has returned, so the list names finished steps alone.
      throw DailySyncFailure(std::move(completed), std::current_exception());
    }
    completed.push_back(std::move(line));
  };
  if (request.minutes != 0) {
    // The comment stands in for missing work text and is still posted below: 30 minutes with only
    // the comment "Review" gives a work item and a comment, both saying "Review".
    const std::string& text = !request.work.empty() ? request.work : request.comment;
    if (text.empty()) {
      throw DailySyncFailure(
          {}, std::make_exception_ptr(ApiError::invalid("work log requires --work or --comment when --minutes is set")));
    }
    step([&] { add_work_item(client, issue_id, request.minutes, text); },
         "logged " + std::to_string(request.minutes) + " minutes");
  }
  if (!request.comment.empty()) {
    step([&] { add_comment(client, issue_id, request.comment); }, "added comment");
  }
  if (!request.state.empty()) {
    step([&] { update_state(client, issue_id, request.state); }, "set state to " + request.state);
  }
  return completed;
}

}  // namespace vexil_client::api
