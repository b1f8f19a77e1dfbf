/*
 * Checks logging, listing and deleting work items, finding assigned issues without work in a time
 * window, and the daily sync that logs work, comments and sets a state in one call. The calls run
 * against queued replies, and the sent requests show both the order of the steps and where a
 * failure stopped them. A failure inside the window check is recorded for its issue and the check
 * goes on, whereas a failed sync step ends the sync and reports what was already done.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "issue_ops_fixture.hpp"
#include "log_capture.hpp"
#include "platform/log.hpp"
#include "vexil_client/api/work_items.hpp"

namespace {

using namespace issue_ops_test;
namespace api = vexil_client::api;
using vexil_client::models::Json;

// The fields wanted back after adding an item; the tests answer with an empty object, so none of
// them may be required.
const std::string k_add_path = "/api/issues/ABC-1/timeTracking/workItems?fields=date,duration(minutes),author(login),text";
const std::string k_assigned = "GET /api/issues?fields=idReadable,summary,updated&query=for:me&$top=100&$skip=0";
const std::string k_state_path = "/api/issues/ABC-1?fields=idReadable,customFields(name,value(name))";
// One day apart, 86400000 ms, so the start of the next day is also the end of this window.
constexpr std::int64_t k_day_start = 1740787200000;  // 2025-03-01T00:00:00Z
constexpr std::int64_t k_day_end = 1740873600000;    // 2025-03-02T00:00:00Z

// Asks for dates alone, since the window check needs nothing else of a work item. The method is
// part of the text because it is compared with whole request lines.
std::string dates_read(const std::string& issue) {
  return "GET /api/issues/" + issue + "/timeTracking/workItems?fields=date&$top=100&$skip=0";
}

using WorkItems = IssueOps;

// The first row breaks both rules and shows that minutes are checked before the text.
TEST_F(WorkItems, AddRefusesZeroMinutesThenEmptyText) {
  const std::vector<std::tuple<std::uint32_t, const char*, const char*>> cases = {
      {0, "", "minutes must be positive"},
      {0, "Review", "minutes must be positive"},
      {30, "", "description is required"},
  };
  for (const auto& [minutes, text, message] : cases) {
    const Failure failure = failure_of([&] { api::add_work_item(client, "ABC-1", minutes, text); });
    EXPECT_EQ(failure.kind, ApiError::Kind::Invalid);
    EXPECT_EQ(failure.message, message);
  }
  EXPECT_EQ(server.request_count(), 0U);

  reply("{}");
  reply("{}");
  api::add_work_item(client, "ABC-1", 30, "Review");
  // Two spaces pass as a description: the text is checked for being empty, not for being blank,
  // and is sent unchanged.
  api::add_work_item(client, "ABC-1", 1, "  ");
  EXPECT_EQ(sent(), (std::vector<std::string>{"POST " + k_add_path, "POST " + k_add_path}));
  // The duration travels as text in plain minutes, "30m", and no date or author is sent.
  EXPECT_EQ(body(0), R"({"duration":{"presentation":"30m"},"text":"Review"})");
  EXPECT_EQ(body(1), R"({"duration":{"presentation":"1m"},"text":"  "})");
}

TEST_F(WorkItems, ListAndDelete) {
  // The second item has just an id, and its absent date, duration, author and text must not fail
  // the list.
  reply(R"([{"id":"8-1","date":1740787200000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
        R"("author":{"login":"ann","fullName":"Ann"},"text":"Review"},{"id":"8-2"}])");
  reply("");

  const std::vector<vexil_client::models::WorkItemFull> items = api::list_work_items_full(client, "ABC 1");
  // The item id is encoded as well: its slash becomes %2F, so it stays one path segment instead of
  // splitting into two.
  api::delete_work_item(client, "ABC 1", "8/2");

  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0].duration.minutes, 90);
  EXPECT_EQ(items[0].author.full_name, "Ann");
  EXPECT_EQ(items[1].id, "8-2");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "GET /api/issues/ABC%201/timeTracking/workItems?fields=id,date,duration(minutes,presentation),"
                        "author(login,fullName),text&$top=100&$skip=0",
                        "DELETE /api/issues/ABC%201/timeTracking/workItems/8%2F2"}));
}

// Adds a log capture to the shared fixture, at warning level, so a test can prove both that a
// warning was written and that none was.
class WorkCheck : public IssueOps {
 protected:
  const test_support::LogCapture m_log{"vexil_client=warn", platform::log::Format::json};
};

TEST_F(WorkCheck, TheWindowIncludesItsStartAndExcludesItsEnd) {
  // The first reply lists the assigned issues; after it comes one reply per issue, in the same
  // order, because the check reads them one at a time.
  reply(R"([{"idReadable":"ABC-1","summary":"Start"},{"idReadable":"ABC-2","summary":"End"},)"
        R"({"idReadable":"ABC-3"},{"idReadable":"ABC-4","summary":"Undated"},{"idReadable":"ABC-5","summary":"Inside"}])");
  // One item lies a millisecond before the window and one exactly on its start. The second is
  // enough for ABC-1 to count as worked on.
  reply(R"([{"date":1740787199999},{"date":1740787200000}])");
  // Exactly the end of the window, so it belongs to the next day and ABC-2 is reported.
  reply(R"([{"date":1740873600000}])");
  reply("[]");
  // An item without a date can't be placed in the window and must not count as work.
  reply(R"([{}])");
  reply(R"([{"date":1740800000000}])");

  const api::WorkCheck check = api::check_work(client, k_day_start, k_day_end);

  // Issues are reported as id and summary; ABC-3 has no summary, so nothing follows its colon.
  EXPECT_EQ(check.missing, (std::vector<std::string>{"ABC-2: End", "ABC-3: ", "ABC-4: Undated"}));
  EXPECT_TRUE(check.unchecked.empty());
  EXPECT_EQ(sent(), (std::vector<std::string>{k_assigned, dates_read("ABC-1"), dates_read("ABC-2"),
                                              dates_read("ABC-3"), dates_read("ABC-4"), dates_read("ABC-5")}));
  EXPECT_TRUE(m_log.lines().empty());
}

TEST_F(WorkCheck, AnIssueWhoseWorkCannotBeReadIsReportedUnchecked) {
  reply(R"([{"idReadable":"ABC-1","summary":"One"},{"idReadable":"ABC-2","summary":"Two"},)"
        R"({"idReadable":"ABC-3","summary":"Three"}])");
  reply("[]");
  // The failure sits in the middle on purpose: ABC-3 must still be read after it, and ABC-2 must
  // not be listed as lacking work when that is unknown.
  reply(R"({"error":"gone"})", 404);
  reply(R"([{"date":1740787200000}])");

  const api::WorkCheck check = api::check_work(client, k_day_start, k_day_end);

  EXPECT_EQ(check.missing, (std::vector<std::string>{"ABC-1: One"}));
  // Dropping the first four characters, "GET ", leaves the path that the error message names.
  const std::string error = "HTTP 404 from " + url(dates_read("ABC-2").substr(4)) + R"(: {"error":"gone"})";
  ASSERT_EQ(check.unchecked.size(), 1U);
  EXPECT_EQ(check.unchecked[0].issue, "ABC-2");
  EXPECT_EQ(check.unchecked[0].error, error);
  // The same error text goes to the caller and to the log, once for the one failed issue.
  const std::vector<Json> lines = m_log.events();
  ASSERT_EQ(lines.size(), 1U);
  const Json& line = lines[0];
  EXPECT_EQ(line["level"], "WARN");
  EXPECT_EQ(line["fields"]["message"], "could not fetch work items for issue; skipping");
  EXPECT_EQ(line["fields"]["issue"], "ABC-2");
  EXPECT_EQ(line["fields"]["error"], error);
}

// Without the list there are no issues to check, so the error reaches the caller instead of an
// empty result that would look like success.
TEST_F(WorkCheck, FailureToListTheIssuesIsTheOperationsFailure) {
  reply("denied", 401);
  const Failure failure = failure_of([&] { api::check_work(client, k_day_start, k_day_end); });
  EXPECT_EQ(failure.status, 401);
  EXPECT_EQ(server.request_count(), 1U);
}

// What daily_sync sent and returned, or the failure it threw.
struct SyncOutcome {
  // Stays empty after a failure, because the call then throws; the finished steps are found in the
  // completed list instead.
  std::vector<std::string> lines;
  bool failed = false;
  std::vector<std::string> completed;
  std::string message;
};

using DailySync = IssueOps;

TEST_F(DailySync, RunsTheGivenStepsInOrder) {
  struct Case {
    const char* name;
    // The values are, in order, minutes, comment, state and work text.
    api::DailySyncRequest request;
    std::vector<int> statuses;            // one per request the sync makes
    std::vector<std::string> requests;    // "POST path"
    std::vector<std::string> bodies;
    // Its message may hold <comments> in place of a URL, as the server's address is known only
    // while the test runs.
    SyncOutcome outcome;
  };
  // The steps run as work log, comment, state. Input is checked before the first of them: 15
  // minutes without text is refused although the state alone could have been set. In the last case
  // the log succeeds and the comment gets 403, so just "logged 30 minutes" is completed and no
  // state request follows.
  const std::vector<Case> cases = {
      {"state only",
       {0, "", "Done", ""},
       {200},
       {"POST " + k_state_path},
       {R"({"customFields":[{"name":"State","$type":"StateIssueCustomField","value":{"name":"Done"}}]})"},
       {{"set state to Done"}, false, {}, ""}},
      {"minutes and comment: the comment is also the work text",
       {60, "Reviewed", "", ""},
       {200, 200},
       {"POST " + k_add_path, "POST /api/issues/ABC-1/comments?fields=id,text"},
       {R"({"duration":{"presentation":"60m"},"text":"Reviewed"})", R"({"text":"Reviewed"})"},
       {{"logged 60 minutes", "added comment"}, false, {}, ""}},
      {"work text wins over the comment",
       {45, "Note", "", "Coding"},
       {200, 200},
       {"POST " + k_add_path, "POST /api/issues/ABC-1/comments?fields=id,text"},
       {R"({"duration":{"presentation":"45m"},"text":"Coding"})", R"({"text":"Note"})"},
       {{"logged 45 minutes", "added comment"}, false, {}, ""}},
      {"work text alone is nothing to do",
       {0, "", "", "Coding"},
       {},
       {},
       {},
       {{}, true, {}, "nothing to do: provide --minutes, --comment, or --state"}},
      {"minutes without any text",
       {15, "", "Done", ""},
       {},
       {},
       {},
       {{}, true, {}, "work log requires --work or --comment when --minutes is set"}},
      {"comment step fails: the state is not touched",
       {30, "Note", "Done", "Coding"},
       {200, 403},
       {"POST " + k_add_path, "POST /api/issues/ABC-1/comments?fields=id,text"},
       {R"({"duration":{"presentation":"30m"},"text":"Coding"})", R"({"text":"Note"})"},
       {{}, true, {"logged 30 minutes"}, "HTTP 403 from <comments>: refused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one server whose request list keeps growing, so this case's requests start
    // at the count taken here.
    const std::size_t before = server.request_count();
    for (int status : c.statuses) {
      reply(status == 200 ? "{}" : "refused", status);
    }
    SyncOutcome outcome;
    try {
      outcome.lines = api::daily_sync(client, "ABC-1", c.request);
    } catch (const api::DailySyncFailure& failure) {
      outcome.failed = true;
      outcome.completed = failure.completed();
      outcome.message = failure.what();
      EXPECT_EQ(failure.error().what(), outcome.message);
    }
    std::string expected_message = c.outcome.message;
    if (const std::size_t at = expected_message.find("<comments>"); at != std::string::npos) {
      // The placeholder is ten characters long, brackets included.
      expected_message.replace(at, 10, url("/api/issues/ABC-1/comments?fields=id,text"));
    }
    EXPECT_EQ(outcome.lines, c.outcome.lines);
    EXPECT_EQ(outcome.failed, c.outcome.failed);
    EXPECT_EQ(outcome.completed, c.outcome.completed);
    EXPECT_EQ(outcome.message, expected_message);
    const std::vector<std::string> requests = sent();
    // Comparing the whole tail also catches a request sent beyond the expected ones.
    EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before), requests.end()),
              c.requests);
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
      EXPECT_EQ(body(before + i), c.bodies[i]);
    }
  }
}

// The wrapper must not hide the cause: its report equals that of the step's own error, and
// rethrowing gives back a ClientError with its status, not a general failure.
TEST_F(DailySync, FailureKeepsTheStepErrorWithItsType) {
  reply("refused", 403);
  try {
    api::daily_sync(client, "ABC-1", {0, "Note", "", ""});
    FAIL() << "no failure";
  } catch (const api::DailySyncFailure& failure) {
    EXPECT_TRUE(failure.completed().empty());
    EXPECT_EQ(failure.error().kind(), ApiError::Kind::Client);
    EXPECT_EQ(platform::report(failure), platform::report(failure.error()));
    try {
      failure.rethrow_error();
    } catch (const ClientError& e) {
      EXPECT_EQ(e.status(), 403);
    }
  }
}

}  // namespace
