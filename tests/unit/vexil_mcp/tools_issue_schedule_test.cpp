// The timeline and schedule tools driven through the server's router against a scripted YouTrack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

using namespace tool_test;
using IssueTools = ToolFixture;

// Tests reading a timeline and writing a schedule. The timeline takes its issues from a list of
// ids or from a paged search that yields ids only, then reads each issue with one request and
// builds its entry. The schedule writes up to three values, one request each, in a fixed order:
// start date, due date, estimation. Both tools stop at the first failed request, and the tests
// prove it by counting requests. The constants below hold the exact targets and the dates in
// milliseconds.
const std::string k_read_fields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,"
    "name,minutes)),links(direction,linkType(name,sourceToTarget,targetToSource),"
    "issues(idReadable))";
const std::string k_find = "/api/issues?fields=idReadable&query=";
const std::string k_set_date = "/api/issues/ABC-1?fields=idReadable,customFields(name,value)";
const std::int64_t k_may_1 = 1'714'521'600'000;   // 2024-05-01T00:00:00Z
const std::int64_t k_may_31 = 1'717'113'600'000;  // 2024-05-31T00:00:00Z

// The smallest issue the timeline can read. It has no custom fields or links, so its entry has no
// dates and empty dependency lists.
std::string issue_json(const std::string& id) { return Json{{"idReadable", id}, {"summary", "s " + id}}.dump(); }

// A search page holding ids alone, since a search asks for nothing else and the details come from
// a read of each issue.
std::string ids_json(int count) {
  return numbered_json(count, [](const std::string& n) { return Json{{"idReadable", "Q-" + n}}; });
}

// ---- get_issue_timeline ---------------------------------------------------------------------------

TEST_F(IssueTools, TimelineNeedsExactlyOneUsableSelector) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Giving both selectors is refused even when one is empty, because presence is what counts; a
  // JSON null counts as absent. A lone selector must hold something: a query of nothing but spaces
  // is refused, and so is one made of a no-break space, an ideographic space and a tab. In the raw
  // strings those escapes reach the JSON parser undecoded.
  const std::vector<Case> cases = {
      {R"({"issue_ids":[],"query":"x"})", "provide either query or issue_ids, not both"},
      {R"({"issue_ids":["A-1"],"query":""})", "provide either query or issue_ids, not both"},
      {R"({"issue_ids":[]})", "provide a non-empty query or issue_ids"},
      {R"({"query":"   "})", "provide a non-empty query or issue_ids"},
      {R"({"query":"\u00a0\u3000\t","issue_ids":null})", "provide a non-empty query or issue_ids"},
      {"{}", "provide a non-empty query or issue_ids"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call("get_issue_timeline", c.arguments);
    EXPECT_EQ(error_of(result).code, -32602) << c.arguments;
    EXPECT_EQ(error_of(result).message, c.message) << c.arguments;
  }
  EXPECT_EQ(yt.request_count(), 0U);
}

// A repeated id is read again and gets its own entry, so entries line up one to one with the ids
// given.
TEST_F(IssueTools, TimelineReadsTheGivenIdsInOrderDuplicatesIncluded) {
  yt.push({Reply::json(issue_json("P-2")), Reply::json(issue_json("P-1")), Reply::json(issue_json("P-2"))});
  const ToolResult result = call("get_issue_timeline", R"({"issue_ids":["P-2","P-1","P-2"]})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"GET /api/issues/P-2" + k_read_fields, "GET /api/issues/P-1" + k_read_fields,
                                      "GET /api/issues/P-2" + k_read_fields}));
  const Json entries = Json::parse(result.text())["entries"];
  ASSERT_EQ(entries.size(), 3U);
  // Dates and estimation are left out when the issue has none, but the two lists are present even
  // when empty.
  EXPECT_EQ(entries[0].dump(), R"({"id":"P-2","summary":"s P-2","dependencies":[],"children":[]})");
  EXPECT_EQ(entries[2]["id"], "P-2");
}

// Trimming only decides whether a query is blank. The query itself is sent as written, so its
// outer spaces show up as %20 and the # as %23.
TEST_F(IssueTools, TimelineSearchesTheQueryUntrimmedPageByPage) {
  yt.push(Reply::json("[]"));
  const ToolResult empty = call("get_issue_timeline", R"({"query":" #Unresolved "})");
  ASSERT_FALSE(empty.is_error()) << empty.error().message;
  EXPECT_EQ(empty.text(), "{\n  \"entries\": []\n}");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET " + k_find + "%20%23Unresolved%20&$top=100&$skip=0"});

  // The first page is full, so the search must ask for another; the empty second page ends it. One
  // reply for each of the 100 issues follows.
  yt.push({Reply::json(ids_json(100)), Reply::json("[]")});
  for (int i = 0; i < 100; ++i) {
    yt.push(Reply::json(issue_json(std::string("Q-").append(std::to_string(i)))));
  }
  const ToolResult full = call("get_issue_timeline", R"({"query":"p"})");
  ASSERT_FALSE(full.is_error()) << full.error().message;
  const std::vector<std::string> all = sent();
  // The first call made one request; this one made two for the search and 100 for the issues.
  // Index 102 is therefore the last read, Q-99.
  ASSERT_EQ(all.size(), 1U + 2U + 100U);
  EXPECT_EQ(all[1], "GET " + k_find + "p&$top=100&$skip=0");
  EXPECT_EQ(all[2], "GET " + k_find + "p&$top=100&$skip=100");
  EXPECT_EQ(all[102], "GET /api/issues/Q-99" + k_read_fields);
  EXPECT_EQ(Json::parse(full.text())["entries"].size(), 100U);
}

TEST_F(IssueTools, TimelineSettingsReplaceTheDefaultsEvenWhenEmptyOrOdd) {
  struct Case {
    std::int64_t minutes_per_day;
    std::string end_date;
  };
  // The end date is the start plus the estimate in days. With 60 minutes a day, 120 minutes are
  // two days: May 1 becomes May 3. Zero and negative values act as one minute a day, so the same
  // estimate spans 120 days and ends on August 29.
  const std::vector<Case> cases = {{60, "2024-05-03"}, {0, "2024-08-29"}, {-5, "2024-08-29"}};
  const Json issue = {
      {"idReadable", "A-1"},
      {"summary", "s"},
      {"customFields", {{{"name", "Begin"}, {"value", k_may_1}}, {{"name", "Effort"}, {"value", {{"minutes", 120}}}}}},
      {"links",
       {{{"direction", "OUTWARD"},
         {"linkType", {{"name", "Depend"}, {"sourceToTarget", "depends on"}}},
         {"issues", {{{"idReadable", "D-1"}}}}},
        {{"direction", "OUTWARD"}, {"linkType", {{"name", "Plain"}}}, {"issues", {{{"idReadable", "E-1"}}}}}}}};
  for (const Case& c : cases) {
    yt.push(Reply::json(issue.dump()));
    // An empty dependency_link replaces the default instead of falling back to it. It then matches
    // the link type without a verb, so E-1 is the dependency and D-1, linked by "depends on", is
    // not.
    const Json arguments = {{"issue_ids", {"A-1"}},
                            {"start_date_field", "Begin"},
                            {"estimation_field", "Effort"},
                            {"dependency_link", ""},
                            {"minutes_per_day", c.minutes_per_day}};
    const ToolResult result = call("get_issue_timeline", arguments.dump());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    const Json entry = Json::parse(result.text())["entries"][0];
    EXPECT_EQ(entry["start_date"], "2024-05-01");
    EXPECT_EQ(entry["estimation_minutes"], 120);
    EXPECT_EQ(entry["end_date"], c.end_date) << c.minutes_per_day;
    // The issue has no due date of its own, so the end date is marked as computed, not stored.
    EXPECT_EQ(entry["end_date_stored"], false);
    EXPECT_EQ(entry["dependencies"], Json::array({"E-1"}));
  }
}

// The second read fails, so A-3 is never requested and the entry already built for A-1 is not
// returned.
TEST_F(IssueTools, TimelineFailsWithoutAPartialAnswer) {
  yt.push({Reply::json(issue_json("A-1")), Reply::json(R"({"error":"no"})", 404)});
  const ToolResult result = call("get_issue_timeline", R"({"issue_ids":["A-1","A-2","A-3"]})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message,
            "HTTP 404 from " + url("/api/issues/A-2" + k_read_fields) + ": {\"error\":\"no\"}");
  EXPECT_EQ(yt.request_count(), 2U);
}

// ---- set_issue_schedule ---------------------------------------------------------------------------

TEST_F(IssueTools, ScheduleNeedsAtLeastOneValue) {
  // Naming a field is not the same as giving it a value, and a null is the same as leaving the
  // argument out.
  const ToolResult result =
      call("set_issue_schedule", R"({"issue_id":"ABC-1","start_date_field":"S","due_date_field":null})");
  EXPECT_EQ(error_of(result).code, -32602);
  EXPECT_EQ(error_of(result).message, "provide at least one of start_date, due_date, or estimation_minutes");
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(IssueTools, ScheduleSetsDatesThenTheEstimationInThisOrder) {
  struct Request {
    std::string target;
    std::string body;
  };
  struct Case {
    std::string arguments;
    std::vector<Request> requests;
    std::string applied;
  };
  // Builds the request expected for one date: a post to the issue itself whose value is in
  // milliseconds. The estimation goes through the commands endpoint instead.
  const auto date = [](const std::string& field, std::int64_t ms) {
    return Request{
        k_set_date,
        Json{{"customFields", {{{"name", field}, {"$type", "DateIssueCustomField"}, {"value", ms}}}}}.dump()};
  };
  // The second case lists its arguments in reverse, yet the requests keep their fixed order. An
  // estimation of 0 is a real value and is sent as "0m". In the last case both dates name the
  // field "When": it is written twice, the due date last, and the single key in the answer holds
  // that later value.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1","due_date":"2024-05-31","due_date_field":"Deadline"})",
       {date("Deadline", k_may_31)},
       R"({"Deadline":"2024-05-31"})"},
      {R"({"issue_id":"ABC-1","estimation_minutes":90,"due_date":"2024-05-31","start_date":"2024-05-01"})",
       {date("Start date", k_may_1),
        date("Due date", k_may_31),
        {"/api/commands", R"({"query":"Estimation 90m","issues":[{"idReadable":"ABC-1"}]})"}},
       R"({"Start date":"2024-05-01","Due date":"2024-05-31","Estimation":"90m"})"},
      {R"({"issue_id":"ABC-1","estimation_minutes":0})",
       {{"/api/commands", R"({"query":"Estimation 0m","issues":[{"idReadable":"ABC-1"}]})"}},
       R"({"Estimation":"0m"})"},
      {R"({"issue_id":"ABC-1","start_date":"2024-05-01","due_date":"2024-05-31","start_date_field":"When",
           "due_date_field":"When"})",
       {date("When", k_may_1), date("When", k_may_31)},
       R"({"When":"2024-05-31"})"},
  };
  for (const Case& c : cases) {
    // Each expected request needs its own reply, so the script is as long as the case's list.
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      yt.push(Reply::json("{}"));
    }
    const std::size_t before = yt.request_count();
    const ToolResult result = call("set_issue_schedule", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    const auto requests = yt.requests();
    ASSERT_EQ(requests.size(), before + c.requests.size()) << c.arguments;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      EXPECT_EQ(requests[before + i].method + " " + requests[before + i].target, "POST " + c.requests[i].target);
      EXPECT_EQ(requests[before + i].body, c.requests[i].body);
    }
    // The applied fields are added last because the answer is compared as text, order of keys
    // included.
    Json expected = Json{{"ok", true}, {"issue_id", "ABC-1"}};
    expected["applied"] = Json::parse(c.applied);
    EXPECT_EQ(result.text(), expected.dump(2));
  }
}

TEST_F(IssueTools, ScheduleStopsAtTheFirstFailureKeepingEarlierSteps) {
  struct Case {
    std::string arguments;
    std::size_t requests;
    std::string message;
  };
  // A malformed start date fails before anything is sent, and an empty string counts as malformed,
  // not as absent. In the last case the start date is written, the due date is refused with 403
  // and the estimation is never sent, so two requests are made and the first is not undone.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1","start_date":"2024/05/01","estimation_minutes":5})", 0,
       "expected YYYY-MM-DD, got `2024/05/01`"},
      {R"({"issue_id":"ABC-1","start_date":""})", 0, "expected YYYY-MM-DD, got ``"},
      {R"({"issue_id":"ABC-1","start_date":"2024-05-01","due_date":"2024-05-31","estimation_minutes":5})", 2,
       "HTTP 403 from " + yt.base_url() + k_set_date + ": {\"error\":\"refused\"}"},
  };
  for (const Case& c : cases) {
    // Cases that send nothing get no replies, so none is left queued for the case after them.
    if (c.requests > 0) {
      yt.push({Reply::json("{}"), Reply::json(R"({"error":"refused"})", 403)});
    }
    const std::size_t before = yt.request_count();
    const ToolResult result = call("set_issue_schedule", c.arguments);
    EXPECT_EQ(error_of(result).code, -32603);
    EXPECT_EQ(error_of(result).message, c.message);
    EXPECT_EQ(yt.request_count(), before + c.requests);
  }
}

}  // namespace
