/*
 * Checks how one issue's JSON becomes a timeline entry, how issue ids are selected, and how a
 * timeline is read from the server. The entry tests need no server: they decode issue text, build
 * the entry and compare its compact JSON as one string, so member order and left-out members count
 * too. The fixture tests run a client against a scripted server: replies are queued before the
 * call, and the recorded requests are compared after it. A selector first yields the ids, which
 * are then read one by one, and an issue that can't be decoded ends the build.
 */
#include "vexil_client/api/timeline.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

namespace api = vexil_client::api;
using test_support::Reply;
using vexil_client::models::Json;
using vexil_client::models::TimelineConfig;

// Because this is exactly midnight, adding whole days stays on a day boundary: two days of
// 86400000 ms give 2024-03-03.
constexpr std::int64_t k_2024_03_01 = 1709251200000;  // midnight UTC

// The field list sent with each issue read, compared byte for byte, so a changed order fails too.
// A link needs its direction and both verbs, because the direction decides which verb describes it
// from this issue's side.
const std::string k_issue_fields =
    "?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name,minutes)),"
    "links(direction,linkType(name,sourceToTarget,targetToSource),issues(idReadable))";

// The entry of an issue given as YouTrack's JSON, written as compact JSON.
std::string entry_json(const std::string& issue_json, const TimelineConfig& config = {}) {
  // Going through the decoder lets a case cover wrongly typed values as well as the rules applied
  // to the decoded issue.
  const auto issue = platform::json::from_text<api::RawTimelineIssue>(issue_json);
  return platform::json::to_text(api::timeline_entry_from_issue(issue, config), false);
}

// Takes the custom fields as JSON objects already joined by commas. The issue has no "links"
// member at all, which must read as no links.
std::string issue_with_fields(const std::string& fields) {
  return R"({"idReadable":"A-1","summary":"S","customFields":[)" + fields + "]}";
}

// The value is pasted in as raw JSON, so a text value must bring its own quotes, while numbers,
// objects and null go in bare.
std::string start_field(const std::string& value) { return R"({"name":"Start date","value":)" + value + "}"; }
// Minutes are passed as text so that a case can hold what no integer argument could, and the
// largest 64-bit value arrives unchanged.
std::string estimation(const std::string& minutes) {
  return R"({"name":"Estimation","value":{"minutes":)" + minutes + R"(,"presentation":"x"}})";
}

// The end is the start plus the estimation in days, rounded up: 600 minutes at 480 a day is 1.25,
// so two days, and 2024-03-01 becomes 2024-03-03. Exactly 480 stays one day, and 481 already takes
// two.
TEST(TimelineEntryFromIssue, EndDateFromDueDateOrEstimation) {
  const std::string start = start_field(std::to_string(k_2024_03_01));
  struct Case {
    std::string fields;
    std::int64_t minutes_per_day;
    // "end_date_stored" tells a due date (true) from a computed end (false). It is left out where
    // no end applies, yet stays, as false, when the computed end is too far away to be shown.
    std::string expected;
  };
  const std::string head = R"({"id":"A-1","summary":"S",)";
  const std::string lists = R"("dependencies":[],"children":[]})";
  // The due date 1710000000000 falls at 16:00 UTC on 2024-03-09, so the time of day is dropped
  // rather than rounded to the next day.
  const Case cases[] = {
      {start + "," + estimation("600"), 480,
       head + R"("start_date":"2024-03-01","estimation_minutes":600,"end_date":"2024-03-03","end_date_stored":false,)" + lists},
      {start + "," + estimation("480"), 480,
       head + R"("start_date":"2024-03-01","estimation_minutes":480,"end_date":"2024-03-02","end_date_stored":false,)" + lists},
      {start + "," + estimation("481"), 480,
       head + R"("start_date":"2024-03-01","estimation_minutes":481,"end_date":"2024-03-03","end_date_stored":false,)" + lists},
      // A due date wins whatever the start and estimation.
      {start + "," + estimation("600") + R"(,{"name":"Due date","value":1710000000000})", 480,
       head + R"("start_date":"2024-03-01","estimation_minutes":600,"end_date":"2024-03-09","end_date_stored":true,)" + lists},
      {R"({"name":"Due date","value":1710000000000})", 480,
       head + R"("end_date":"2024-03-09","end_date_stored":true,)" + lists},
      // No positive estimation, or no start: no end at all.
      {start + "," + estimation("0"), 480, head + R"("start_date":"2024-03-01","estimation_minutes":0,)" + lists},
      {start + "," + estimation("-60"), 480, head + R"("start_date":"2024-03-01","estimation_minutes":-60,)" + lists},
      {estimation("600"), 480, head + R"("estimation_minutes":600,)" + lists},
      // Minutes per day below 1 count as 1: a day per minute.
      {start + "," + estimation("3"), 0,
       head + R"("start_date":"2024-03-01","estimation_minutes":3,"end_date":"2024-03-04","end_date_stored":false,)" + lists},
      {start + "," + estimation("2"), -480,
       head + R"("start_date":"2024-03-01","estimation_minutes":2,"end_date":"2024-03-03","end_date_stored":false,)" + lists},
      // An end beyond every showable date is no date, not an overflow.
      {start + "," + estimation("9223372036854775807"), 1,
       head + R"("start_date":"2024-03-01","estimation_minutes":9223372036854775807,"end_date_stored":false,)" + lists},
  };
  for (const Case& c : cases) {
    TimelineConfig config;
    // Set per case, since the divisor can be zero or negative here and must then neither divide by
    // zero nor move the end before the start.
    config.minutes_per_day = c.minutes_per_day;
    EXPECT_EQ(entry_json(issue_with_fields(c.fields), config), c.expected) << c.fields;
  }
}

// A value of an unexpected shape leaves its member out instead of failing the whole issue. Dates
// may be a bare integer or an object holding one; a fraction, a string or 9223372036854775808, one
// above the 64-bit maximum, gives no date.
TEST(TimelineEntryFromIssue, ValueShapes) {
  struct Case {
    std::string fields;
    std::string members;  // between "summary" and "dependencies"
  };
  // The value -1 is one millisecond before 1970 and must give 1969-12-31, so days are rounded
  // down, not towards zero. Assignees come from "fullName" alone: in a list, people without one
  // are skipped and the others joined with a comma.
  const Case cases[] = {
      {start_field(R"({"$type":"DateValue","value":1709251200000})"), R"("start_date":"2024-03-01",)"},
      {start_field("1709251200000.5"), ""},
      {start_field("9223372036854775808"), ""},
      {start_field(R"("2024-03-01")"), ""},
      {start_field("-1"), R"("start_date":"1969-12-31",)"},
      // Only the exact name counts, and only its first occurrence.
      {R"({"name":"start date","value":1709251200000})", ""},
      {start_field("1709251200000") + "," + start_field("0"), R"("start_date":"2024-03-01",)"},
      {R"({"name":"Estimation","value":600})", ""},
      {R"({"name":"Estimation","value":{"minutes":1.5}})", ""},
      {R"({"name":"Assignee","value":{"login":"ann","fullName":"Ann Lee"}})", R"("assignee":"Ann Lee",)"},
      {R"({"name":"Assignee","value":[{"fullName":"Ann Lee"},{"login":"x"},{"fullName":"Bo Chan"}]})",
       R"("assignee":"Ann Lee, Bo Chan",)"},
      {R"({"name":"Assignee","value":{"login":"ann"}})", ""},
      {R"({"name":"Assignee","value":null})", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(entry_json(issue_with_fields(c.fields)),
              R"({"id":"A-1","summary":"S",)" + c.members + R"("dependencies":[],"children":[]})")
        << c.fields;
  }
}

// A link is named by "sourceToTarget" unless its direction is INWARD, which takes
// "targetToSource"; a missing direction and BOTH count as outward. Verbs are compared without
// regard to case, so "Depends On" matches "depends on".
TEST(TimelineEntryFromIssue, LinksByVerb) {
  const std::string issue = R"({"idReadable":"A-1","summary":"S","links":[
    {"direction":"OUTWARD","linkType":{"name":"Depend","sourceToTarget":"Depends On","targetToSource":"is required for"},
     "issues":[{"idReadable":"D-1"},{"idReadable":"D-2"}]},
    {"direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"is required for"},
     "issues":[{"idReadable":"X-1"}]},
    {"linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
     "issues":[{"idReadable":"C-1"}]},
    {"direction":"BOTH","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
     "issues":[{"idReadable":"C-2"}]},
    {"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
     "issues":[]},
    {"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"parent for","targetToSource":"subtask of"},
     "issues":[{"idReadable":"P-1"},{"idReadable":"P-2"}]},
    {"direction":"INWARD","linkType":{"name":"Subtask","sourceToTarget":"PARENT FOR","targetToSource":"subtask of"},
     "issues":[{"idReadable":"P-3"}]},
    {"direction":"INWARD","linkType":{"name":"Depend","sourceToTarget":"depends on","targetToSource":"depends on"},
     "issues":[{"idReadable":"D-1"}]}
  ]})";
  // D-1 appears twice because two links name it and duplicates are kept. The parent is the first
  // issue of a link whose opposite verb is the aggregation verb: the empty INWARD link is passed
  // over, P-1 is taken, and P-2 and P-3 are ignored.
  EXPECT_EQ(entry_json(issue), R"({"id":"A-1","summary":"S","dependencies":["D-1","D-2","D-1"],"parent":"P-1",)"
                               R"("children":["C-1","C-2"]})");

  // With both verbs turned round the roles swap: the former children supply the parent, C-1, and
  // the former parents become children. C-2 is dropped as a second parent.
  TimelineConfig config;
  config.dependency_link = "IS REQUIRED FOR";
  config.aggregation_link = "subtask of";
  EXPECT_EQ(entry_json(issue, config), R"({"id":"A-1","summary":"S","dependencies":["X-1"],"parent":"C-1",)"
                                       R"("children":["P-1","P-2","P-3"]})");
}

class TimelineTest : public ::testing::Test {
 protected:
  // Must stay declared before the client, whose initializer asks the server for its address;
  // members are initialized in declaration order.
  test_support::ScriptedServer server;
  vexil_client::client::Client client{server.base_url(), "secret-token"};
};

// Given ids keep their order, spaces and duplicates, and no request checks that they exist.
TEST_F(TimelineTest, IdsAreUsedAsGiven) {
  const std::vector<std::string> ids = {"B-2", " A-1", "B-2"};
  EXPECT_EQ(api::resolve_timeline_ids(client, api::TimelineSelector::from_ids(ids)), ids);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(TimelineTest, QueryIsReadPageByPage) {
  // Exactly 100 issues fill a page, so the reader can't know it was the last and must ask again
  // with $skip=100; the single issue of the second page ends the reading.
  Json full = Json::array();
  for (int i = 0; i < 100; ++i) {
    full.push_back({{"idReadable", "A-" + std::to_string(i)}, {"summary", "ignored"}});
  }
  server.push({Reply::json(full.dump()), Reply::json(R"([{"idReadable":"B-1"}])")});
  const auto ids = api::resolve_timeline_ids(client, api::TimelineSelector::from_query("project: A #Unresolved"));
  ASSERT_EQ(ids.size(), 101u);
  EXPECT_EQ(ids.front(), "A-0");
  EXPECT_EQ(ids.back(), "B-1");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/issues?fields=idReadable&query=project%3A%20A%20%23Unresolved&$top=100&$skip=0");
  EXPECT_EQ(requests[1].target, "/api/issues?fields=idReadable&query=project%3A%20A%20%23Unresolved&$top=100&$skip=100");

  // An empty first page is a valid result with no ids, not an error.
  server.push(Reply::json("[]"));
  EXPECT_TRUE(api::resolve_timeline_ids(client, api::TimelineSelector::from_query("nothing")).empty());
}

TEST_F(TimelineTest, BuildReadsEachIdInTurn) {
  const std::string issue = R"({"idReadable":"A-1","summary":"one","customFields":[],"links":[]})";
  server.push({Reply::json(issue), Reply::json(issue)});
  // The id goes into the path percent-encoded, but the entry takes its id from the reply, so
  // asking for "A 1" yields an entry named A-1.
  const auto timeline = api::build_timeline(client, {"A-1", "A 1"}, TimelineConfig{});
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/api/issues/A-1" + k_issue_fields);
  EXPECT_EQ(requests[1].target, "/api/issues/A%201" + k_issue_fields);
  EXPECT_EQ(platform::json::to_text(timeline, false),
            R"({"entries":[{"id":"A-1","summary":"one","dependencies":[],"children":[]},)"
            R"({"id":"A-1","summary":"one","dependencies":[],"children":[]}]})");

  EXPECT_EQ(platform::json::to_text(api::build_timeline(client, {}, TimelineConfig{}), false), R"({"entries":[]})");
}

TEST_F(TimelineTest, BuildFailsOnTheFirstUnreadableIssue) {
  // The first reply shows that an issue with nothing but its id is still readable. The second
  // lacks the id, the one field that can't be left out here, and the third must stay unread.
  server.push({Reply::json(R"({"idReadable":"A-1"})"), Reply::json(R"({"summary":"no id"})"),
               Reply::json(R"({"idReadable":"A-3"})")});
  try {
    api::build_timeline(client, {"A-1", "A-2", "A-3"}, TimelineConfig{});
    FAIL() << "no error";
  } catch (const vexil_client::client::ClientError& error) {
    EXPECT_EQ(error.variant(), vexil_client::client::ClientError::Variant::Decode);
    EXPECT_NE(std::string(error.what()).find("missing field `idReadable`"), std::string::npos) << error.what();
  }
  // Two requests, not three: reading stopped at the failure, and the entry already built for A-1
  // was not returned.
  EXPECT_EQ(server.request_count(), 2u);
}

// These names and verbs select fields and links on the server's side, so changing a default
// changes what existing timelines show.
TEST(TimelineConfig, Defaults) {
  const TimelineConfig config;
  EXPECT_EQ(config.start_date_field, "Start date");
  EXPECT_EQ(config.estimation_field, "Estimation");
  EXPECT_EQ(config.due_date_field, "Due date");
  EXPECT_EQ(config.assignee_field, "Assignee");
  EXPECT_EQ(config.dependency_link, "depends on");
  EXPECT_EQ(config.aggregation_link, "parent for");
  EXPECT_EQ(config.minutes_per_day, 480);
}

}  // namespace
