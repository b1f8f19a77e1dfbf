// Time tracking: logging, listing and deleting work items, the missing-work check, and the daily
// sync (work item, comment and state change in one call).
//
// Every function blocks, may be called from any thread and throws api::ApiError unless said
// otherwise.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// One issue assigned to the current user.
struct AssignedIssue {
  std::string id_readable;  // "idReadable", required
  std::string summary;      // empty when missing
};

// One work item reduced to its date.
struct WorkItemDateOnly {
  std::int64_t date = 0;  // epoch milliseconds; 0 when missing
};

// An assigned issue whose work items could not be read, with the reason.
struct UncheckedIssue {
  std::string issue;  // readable id
  std::string error;  // the error's message
};

// The outcome of check_work.
struct WorkCheck {
  // "<id>: <summary>" for each assigned issue without work in the window, in YouTrack's order.
  std::vector<std::string> missing;
  // Issues whose work items could not be read: neither listed as missing nor as having work.
  std::vector<UncheckedIssue> unchecked;
};

// The input of daily_sync; an empty text (or 0 minutes) means "not given".
struct DailySyncRequest {
  std::uint32_t minutes = 0;
  std::string comment;
  std::string state;
  std::string work;  // the work item's text
};

// The failure of daily_sync: the steps that succeeded before it and the failing step's error.
// Its message and causes are the error's own.
class DailySyncFailure : public platform::Error {
 public:
  // `error` must hold an ApiError (or a type derived from it).
  DailySyncFailure(std::vector<std::string> completed, std::exception_ptr error);

  const std::vector<std::string>& completed() const noexcept { return m_completed; }
  // The failing step's error; lives as long as this object.
  const ApiError& error() const;
  // Throws the failing step's error itself (a ClientError stays a ClientError).
  [[noreturn]] void rethrow_error() const;

 private:
  std::vector<std::string> m_completed;
  std::exception_ptr m_error;
};

// Logs `minutes` of work with `text`. Refuses 0 minutes ("minutes must be positive"), then an
// empty text ("description is required"), before any request.
void add_work_item(const client::Client& client, std::string_view issue_id, std::uint32_t minutes,
                   std::string_view text);

// Every work item of the issue, in YouTrack's order (all pages).
std::vector<models::WorkItemFull> list_work_items_full(const client::Client& client, std::string_view issue_id);

void delete_work_item(const client::Client& client, std::string_view issue_id, std::string_view work_item_id);

// The current user's issues (query for:me) without a work item dated in [start_ms, end_ms).
// A failure to read the issue list is thrown; an issue whose work items cannot be read is logged
// (WARN) and reported in `unchecked`, never counted as having work.
WorkCheck check_work(const client::Client& client, std::int64_t start_ms, std::int64_t end_ms);

// Logs work, adds the comment and sets the state, in that order and each only when given.
// Returns one line per step ("logged N minutes", "added comment", "set state to S").
// Throws DailySyncFailure: for input with nothing to do or minutes without any text (no step
// done), and for the first failing step (with the steps done before it; those are not undone).
std::vector<std::string> daily_sync(const client::Client& client, std::string_view issue_id,
                                    const DailySyncRequest& request);

}  // namespace vexil_client::api

template <>
struct platform::json::Descriptor<vexil_client::api::AssignedIssue> {
  using R = vexil_client::api::AssignedIssue;
  static constexpr std::string_view name = "AssignedIssue";
  static constexpr auto fields = std::tuple{
      field("idReadable", &R::id_readable, Mode::required),
      field("summary", &R::summary, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::api::WorkItemDateOnly> {
  using R = vexil_client::api::WorkItemDateOnly;
  static constexpr std::string_view name = "WorkItemDateOnly";
  static constexpr auto fields = std::tuple{field("date", &R::date, Mode::defaulted)};
};
