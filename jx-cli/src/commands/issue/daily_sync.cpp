/*
 * Runs the daily update of an issue, which can log time, add a comment and set the state in one
 * go. The options become one request, which a dry run describes and a real run sends; the
 * completed steps are then listed, also when a later one fails.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/work_items.hpp"

namespace jx::commands::issue::daily_sync {
namespace {

std::string step_lines(const std::vector<std::string>& steps) {
  std::string text;
  for (const std::string& step : steps) {
    text += fmt::format("- {}\n", step);
  }
  return text;
}

}  // namespace

void run(const cli::IssueDailySyncArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Absent options turn into zero or empty strings, which the preview below treats as steps not
  // asked for.
  const vexil_client::api::DailySyncRequest request{args.minutes.value_or(0), args.comment.value_or(""),
                                                    args.state.value_or(""), args.work.value_or("")};
  if (dry_run()) {
    std::string text = fmt::format("DRY-RUN: would run daily sync for {}:\n", args.issue_id);
    if (request.minutes != 0) {
      // The work text labels the time entry, with the comment as fallback: 30 minutes with comment
      // "fix" and no work text gives "- log 30 minutes (fix)", followed by "- add comment: fix".
      text += fmt::format("- log {} minutes ({})\n", request.minutes,
                          request.work.empty() ? request.comment : request.work);
    }
    if (!request.comment.empty()) {
      text += fmt::format("- add comment: {}\n", request.comment);
    }
    if (!request.state.empty()) {
      text += fmt::format("- set state to {}\n", request.state);
    }
    say(out, text);
    return;
  }
  std::vector<std::string> done;
  try {
    done = vexil_client::api::daily_sync(client, args.issue_id, request);
  } catch (const vexil_client::api::DailySyncFailure& failure) {
    // Reported before the error is passed on, so the user can see which steps are done and need no
    // repeat.
    if (!failure.completed().empty()) {
      say(out, fmt::format("Partial sync for {}:\n", args.issue_id) + step_lines(failure.completed()));
    }
    failure.rethrow_error();
  }
  say(out, fmt::format("Daily sync completed for {}.\n", args.issue_id) + step_lines(done));
}

}  // namespace jx::commands::issue::daily_sync
