/*
 * Checks how the list and search commands turn their options into a query, fetch issues and print
 * them. The early tests call the pure steps directly: choosing the query, splitting and sorting
 * ids, drawing the table and flattening issues for JSON. The later ones run whole commands against
 * a scripted server and compare the recorded request targets with the printed text. In those runs
 * the issues are fetched first, then the sprints of each issue with a request of its own, and the
 * result is printed as a table, lines or JSON. A failed issue request must surface as an error
 * chain with nothing printed, whereas a failed sprint request only leaves the sprint out.
 */
#include "commands/list.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/search.hpp"
#include "error_chain.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "scripted_server.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/query.hpp"

namespace {

namespace list = jx::commands::list;
using jx::cli::ListArgs;
using jx::cli::ListGroupBy;
using jx::cli::SearchArgs;
using nlohmann::ordered_json;
using test_support::RecordedRequest;
using test_support::error_chain;
using test_support::Reply;
using test_support::ScriptedServer;
using vexil_client::models::Issue;

// The targets are compared as whole strings, so a change in the requested fields or their order
// breaks every test that appends its encoded query and paging to this prefix. Sprints are not
// among the fields, which is why they take separate requests.
const std::string k_search =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,name)),"
    "assignee(fullName,login)&query=";

Issue issue(std::string id, std::string summary = "s") {
  Issue i;
  i.id_readable = std::move(id);
  i.summary = std::move(summary);
  return i;
}

// Goes through the model's JSON reading, so custom fields and sprints can be written as the server
// sends them.
Issue issue_from(std::string_view json) { return platform::json::from_text<Issue>(json); }

// Reduces issues to their ids, so that the ordering tests compare nothing but the order.
std::vector<std::string> ids(const std::vector<Issue>& issues) {
  std::vector<std::string> out;
  for (const Issue& i : issues) {
    out.push_back(i.id_readable);
  }
  return out;
}

// ---- query

TEST(ListQuery, FiltersOrRawQuery) {
  struct Case {
    const char* name;
    ListArgs args;
    std::string board;
    std::string expected;
  };
  ListArgs me;
  me.assignee = "me";
  ListArgs empty_assignee;
  empty_assignee.assignee = "";
  ListArgs other_case;
  // Only the exact lower case "me" gives the short form "for:me". Any other spelling is taken as a
  // login and written after "for: ".
  other_case.assignee = "Me";
  ListArgs resolved;
  // Including resolved issues drops "#Unresolved", and "unassigned" becomes its own filter in
  // place of a "for" clause.
  resolved.include_resolved = true;
  resolved.assignee = "unassigned";
  resolved.issue_type = "Task";
  ListArgs raw;
  // A raw query is used alone, with its outer whitespace removed. The sprint and assignee set next
  // to it, and the board passed in, must leave no trace in the result.
  raw.query = "  project: ABC \n";
  raw.sprint = "Sprint 5";
  raw.assignee = "bob";
  ListArgs blank_raw;
  // Blanks alone count as no raw query, so the default filters apply again.
  blank_raw.query = "   ";
  ListArgs sprint;
  sprint.sprint = "Sprint 5";
  const Case cases[] = {
      {"no options", ListArgs{}, "", "#Unresolved for:me"},
      {"assignee me", me, "", "#Unresolved for:me"},
      {"empty assignee", empty_assignee, "", "#Unresolved for:me"},
      {"assignee Me", other_case, "", "#Unresolved for: Me"},
      {"resolved, unassigned, type", resolved, "", "assignee: unassigned Type: Task"},
      {"raw query wins over filters and board", raw, "Main", "project: ABC"},
      {"blank raw query falls back", blank_raw, "", "#Unresolved for:me"},
      {"sprint with the configured board", sprint, "Main", "#Unresolved for:me Board Main: {Sprint 5}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list::choose_query(c.args, c.board), c.expected) << c.name;
  }
}

TEST(ListQuery, SprintWithoutBoardFailsBeforeAnyRequest) {
  ScriptedServer server;
  const vexil_client::client::Client client(server.base_url(), "t");
  ListArgs args;
  args.sprint = "Sprint 5";
  // An empty and a blank board both count as not configured. The chain has a single entry because
  // the query is built before the fetch that would add its context, and the request count below
  // confirms that nothing was sent.
  for (const std::string board : {"", "   "}) {
    std::ostringstream out;
    EXPECT_EQ(error_chain([&] { list::list(args, client, board, out); }),
              std::vector<std::string>{std::string(vexil_client::query::k_sprint_needs_board)});
    EXPECT_EQ(out.str(), "");
  }
  EXPECT_EQ(server.request_count(), 0U);
}

// ---- ordering

TEST(ListGrouping, ProjectPrefixAndNumber) {
  struct Case {
    const char* id;
    const char* prefix;
    std::uint64_t number;
  };
  // The id is split at its last dash, so "MY-PROJ-7" gives "MY-PROJ" and 7, and "ABC--5" keeps a
  // dash in its prefix. Without a dash the whole id is the prefix. The rest must be a number to
  // its end, with one leading plus allowed; otherwise the number is 0. The largest 64-bit value is
  // still read, and one more overflows to 0.
  const Case cases[] = {
      {"ABC-123", "ABC", 123},  {"MY-PROJ-7", "MY-PROJ", 7}, {"ABC", "ABC", 0},     {"ABC-", "ABC", 0},
      {"ABC-x", "ABC", 0},      {"ABC-+5", "ABC", 5},        {"ABC-+", "ABC", 0},   {"ABC--5", "ABC-", 5},
      {"ABC-1a", "ABC", 0},     {"A-18446744073709551615", "A", 18446744073709551615ULL},
      {"A-18446744073709551616", "A", 0},                    {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(list::project_prefix(c.id), c.prefix) << c.id;
    EXPECT_EQ(list::issue_number(c.id), c.number) << c.id;
  }
}

TEST(ListGrouping, ProjectSortsByKeyBytesThenNumberAndIsStable) {
  // Byte order puts "AB" before "ABC" and both before "abc", as capitals sort below small letters.
  // Within a project numbers compare as numbers, so 9 comes before 10.
  std::vector<Issue> issues = {issue("ABC-10"), issue("AB-2"), issue("ABC-9"), issue("abc-1")};
  std::vector<Issue> unchanged = issues;
  list::apply_grouping(issues, ListGroupBy::project);
  EXPECT_EQ(ids(issues), (std::vector<std::string>{"AB-2", "ABC-9", "ABC-10", "abc-1"}));
  list::apply_grouping(unchanged, ListGroupBy::none);
  EXPECT_EQ(ids(unchanged), (std::vector<std::string>{"ABC-10", "AB-2", "ABC-9", "abc-1"}));

  // "ABC-x" has number 0 and leads its project. "ABC-1" and "ABC-01" both have number 1, so they
  // must keep their input order, which needs a stable sort.
  std::vector<Issue> ties = {issue("ABC-1", "first"), issue("ABC-x"), issue("ABC-01", "second"), issue("AB-1")};
  list::apply_grouping(ties, ListGroupBy::project);
  EXPECT_EQ(ids(ties), (std::vector<std::string>{"AB-1", "ABC-x", "ABC-1", "ABC-01"}));
}

// ---- table

TEST(ListTable, ColumnsFallbacksAndCountLine) {
  // The first issue fills every column: the full name is preferred to the login, and sprint names
  // are joined with a comma. The second has no fields at all and shows the fallbacks, "unassigned"
  // for the assignee and "N/A" elsewhere.
  const std::vector<Issue> issues = {
      issue_from(R"({"idReadable":"ABC-1","summary":"Login fails","customFields":[
          {"name":"Type","value":{"name":"Bug"}},
          {"name":"State","value":{"name":"Open"}},
          {"name":"Estimation","value":{"presentation":"1h 30m"}},
          {"name":"Spent time","value":{"presentation":"45m"}},
          {"name":"Assignee","value":{"login":"alice","fullName":"Alice Anders"}}],
        "sprints":[{"id":"1","name":"S1"},{"id":"2","name":"S2"}]})"),
      issue_from(R"({"idReadable":"XYZ-22","summary":"No fields"})"),
      // The first listed name that exists decides, even when its value is empty; "Spent Time" is
      // not the column's field.
      issue_from(R"j({"idReadable":"XYZ-3","summary":"Assignee(s)","customFields":[
          {"name":"Assignee","value":null},
          {"name":"Assignee(s)","value":[{"login":"b","fullName":"Bob"}]},
          {"name":"Spent Time","value":{"presentation":"2h"}}]})j"),
  };
  std::ostringstream out;
  list::render_issues_table(issues, out);
  EXPECT_EQ(out.str(),
            "+---+--------+------+--------+------------+------------+--------+--------------+-------------+\n"
            "| # | ID     | Type | Status | Estimation | Spent Time | Sprint | Assignee     | Title       |\n"
            "+============================================================================================+\n"
            "| 1 | ABC-1  | Bug  | Open   | 1h 30m     | 45m        | S1, S2 | Alice Anders | Login fails |\n"
            "|---+--------+------+--------+------------+------------+--------+--------------+-------------|\n"
            "| 2 | XYZ-22 | N/A  | N/A    | N/A        | N/A        | N/A    | unassigned   | No fields   |\n"
            "|---+--------+------+--------+------------+------------+--------+--------------+-------------|\n"
            "| 3 | XYZ-3  | N/A  | N/A    | N/A        | N/A        | N/A    | unassigned   | Assignee(s) |\n"
            "+---+--------+------+--------+------------+------------+--------+--------------+-------------+\n"
            "3 issues\n");
}

TEST(ListTable, CountLineSingularAndEmpty) {
  std::ostringstream one;
  list::render_issues_table({issue("A-1", "x")}, one);
  // The leading plus ties the count line to the table's bottom border, with nothing in between.
  EXPECT_TRUE(one.str().ends_with("+\n1 issue\n")) << one.str();

  std::ostringstream none;
  list::render_issues_table({}, none);
  // Without rows the line under the header is the plain border and not the "=" rule, and the
  // columns shrink to their titles.
  EXPECT_EQ(none.str(),
            "+---+----+------+--------+------------+------------+--------+----------+-------+\n"
            "| # | ID | Type | Status | Estimation | Spent Time | Sprint | Assignee | Title |\n"
            "+---+----+------+--------+------------+------------+--------+----------+-------+\n"
            "0 issues\n");
}

// ---- JSON

TEST(ListJson, FlattenedMembersInOrder) {
  // Field names become members of the flat object, so they can collide. A field called "summary"
  // must not replace the issue's own summary, and a nameless field is dropped. The second "State"
  // overwrites the value but keeps the first one's position, giving "Done" ahead of the assignee.
  // A null value becomes an empty string.
  const std::vector<Issue> issues = {
      issue_from(R"({"idReadable":"ABC-1","summary":"Real summary","customFields":[
          {"name":"State","value":{"name":"Open"}},
          {"name":"summary","value":"field value"},
          {"name":"","value":"nameless"},
          {"name":"Assignee","value":{"login":"a","fullName":"Alice"}},
          {"name":"State","value":{"name":"Done"}},
          {"name":"Due date","value":null}],
        "sprints":[{"id":"9","name":"S1"}]})"),
      issue_from(R"({"idReadable":"ABC-2","summary":"bare"})"),
  };
  const std::vector<ordered_json> plain = list::flatten_issues_for_json(issues, false);
  ASSERT_EQ(plain.size(), 2U);
  EXPECT_EQ(plain[0].dump(),
            R"({"idReadable":"ABC-1","summary":"Real summary","State":"Done","Assignee":"Alice","Due date":"",)"
            R"("sprints":[{"id":"9","name":"S1","isCurrent":false,"start":null,"finish":null,"archived":false}]})");
  EXPECT_EQ(plain[1].dump(), R"({"idReadable":"ABC-2","summary":"bare","sprints":[]})");

  // The flag appends the fields in their original form, after the sprints. All six are there,
  // including the repeated, the nameless and the colliding one that the flat members lose.
  const std::vector<ordered_json> full = list::flatten_issues_for_json(issues, true);
  EXPECT_EQ(full[1].dump(), R"({"idReadable":"ABC-2","summary":"bare","sprints":[],"customFields":[]})");
  ASSERT_TRUE(full[0].contains("customFields"));
  EXPECT_EQ(full[0]["customFields"].size(), 6U);
  EXPECT_EQ(full[0]["customFields"][1].dump(), R"({"name":"summary","value":"field value"})");
}

// ---- against a server

// Answers searches with `page` and sprint requests with one sprint named after the issue, except
// for `failing_sprints`, which gets a 404.
class FakeYouTrack {
 public:
  FakeYouTrack(std::string page, std::string failing_sprints = "") {
    // The handler runs long after the constructor has returned, so it must own both strings;
    // captured references would dangle.
    m_server.handle([page = std::move(page), failing_sprints = std::move(failing_sprints)](const RecordedRequest& r) {
      // Sprint requests are told apart by this part of the target. Everything else is taken as a
      // search and gets the same page, whatever its paging says.
      const std::size_t sprints = r.target.find("/sprints?");
      if (sprints == std::string::npos) {
        return Reply::json(page);
      }
      // Cuts out the id between the fixed path and "/sprints?". In "/api/issues/ABC-2/sprints?"
      // the path has 12 characters and the match is at 17, so 5 characters remain: "ABC-2".
      const std::string id = r.target.substr(std::string("/api/issues/").size(),
                                             sprints - std::string("/api/issues/").size());
      if (id == failing_sprints) {
        return Reply::json(R"({"error":"Not Found"})", 404);
      }
      return Reply::json(R"([{"id":"1","name":"Sprint of )" + id + R"("}])");
    });
  }

  // The address belongs to the server held here, so this object has to outlive the client it hands
  // out.
  vexil_client::client::Client client() const { return {m_server.base_url(), "perm:t"}; }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : m_server.requests()) {
      out.push_back(r.target);
    }
    return out;
  }

 private:
  ScriptedServer m_server;
};

// The order is the reverse of the project order, so that grouped output can be told from output in
// the server's order.
constexpr const char* k_two_issues =
    R"([{"idReadable":"XYZ-1","summary":"second"},{"idReadable":"ABC-2","summary":"first"}])";

TEST(ListCommand, FetchesAllPagesThenSprintsAndPrintsGroupedTable) {
  const FakeYouTrack yt(k_two_issues);
  std::ostringstream out;
  list::list(ListArgs{}, yt.client(), "", out);
  // Two issues are fewer than the page size of 100, so no second page is requested. Sprints are
  // asked for in the server's order, although the table below is grouped by project, which is the
  // default.
  EXPECT_EQ(yt.targets(), (std::vector<std::string>{
                              k_search + "%23Unresolved%20for%3Ame&$top=100&$skip=0",
                              "/api/issues/XYZ-1/sprints?fields=id,name",
                              "/api/issues/ABC-2/sprints?fields=id,name",
                          }));
  const std::string text = out.str();
  EXPECT_LT(text.find("| 1 | ABC-2 |"), text.find("| 2 | XYZ-1 |"));
  EXPECT_NE(text.find("| Sprint of ABC-2 |"), std::string::npos);
  EXPECT_TRUE(text.ends_with("+\n2 issues\n"));
}

TEST(ListCommand, TopAndSkipAskForOnePageWithOnlyTheGivenBounds) {
  struct Case {
    std::optional<std::uint32_t> top;
    std::optional<std::uint32_t> skip;
    std::string suffix;
  };
  // Giving either bound switches from fetching all pages to one request, and a bound that was not
  // given is left out of the target instead of being sent with a default. The empty page also
  // means that no sprint requests follow.
  const Case cases[] = {{5, std::nullopt, "&$top=5"}, {std::nullopt, 10, "&$skip=10"}, {3, 6, "&$top=3&$skip=6"}};
  for (const Case& c : cases) {
    const FakeYouTrack yt("[]");
    ListArgs args;
    args.top = c.top;
    args.skip = c.skip;
    args.json = true;
    std::ostringstream out;
    list::list(args, yt.client(), "", out);
    EXPECT_EQ(yt.targets(), std::vector<std::string>{k_search + "%23Unresolved%20for%3Ame" + c.suffix});
    EXPECT_EQ(out.str(), "[]\n");
  }
}

TEST(ListCommand, JsonKeepsGroupingAndAFailedSprintLookupShowsNoSprint) {
  // The sprint request for ABC-2 gets a 404. The command must still succeed and print that issue
  // with an empty sprint list.
  const FakeYouTrack yt(k_two_issues, "ABC-2");
  ListArgs args;
  args.json = true;
  std::ostringstream out;
  list::list(args, yt.client(), "", out);
  EXPECT_EQ(out.str(), R"([
  {
    "idReadable": "ABC-2",
    "summary": "first",
    "sprints": []
  },
  {
    "idReadable": "XYZ-1",
    "summary": "second",
    "sprints": [
      {
        "id": "1",
        "name": "Sprint of XYZ-1",
        "isCurrent": false,
        "start": null,
        "finish": null,
        "archived": false
      }
    ]
  }
]
)");

  const FakeYouTrack table_yt(k_two_issues, "ABC-2");
  args.json = false;
  args.group_by = ListGroupBy::none;
  std::ostringstream table;
  list::list(args, table_yt.client(), "", table);
  EXPECT_NE(table.str().find("| 1 | XYZ-1 |"), std::string::npos);
  // The missing sprint shows as "N/A", padded to the 15 characters of "Sprint of XYZ-1" in the row
  // above.
  EXPECT_NE(table.str().find("| 2 | ABC-2 | N/A  | N/A    | N/A        | N/A        | N/A             |"),
            std::string::npos)
      << table.str();
}

TEST(ListCommand, FailuresCarryTheirContextAndPrintNothing) {
  struct Case {
    std::optional<std::uint32_t> top;
    std::string context;
  };
  // The context tells the two ways of fetching apart: without bounds all pages are read, and with
  // a top of 7 just one.
  for (const Case& c : {Case{std::nullopt, "fetch issues"}, Case{7, "fetch issues page"}}) {
    ScriptedServer server;
    server.push(Reply::json(R"({"error":"Unauthorized"})", 401));
    ListArgs args;
    args.top = c.top;
    std::ostringstream out;
    const std::vector<std::string> chain =
        error_chain([&] { list::list(args, vexil_client::client::Client(server.base_url(), "t"), "", out); });
    ASSERT_EQ(chain.size(), 2U);
    // The chain runs from the outside in: the command's context first, then the HTTP error with
    // its status, address and response body.
    EXPECT_EQ(chain[0], c.context);
    EXPECT_TRUE(chain[1].starts_with("HTTP 401 from " + server.base_url() + "/api/issues?")) << chain[1];
    EXPECT_TRUE(chain[1].ends_with(R"(: {"error":"Unauthorized"})")) << chain[1];
    EXPECT_EQ(out.str(), "");
  }
}

// ---- search

TEST(SearchCommand, JoinsWordsUnchangedAndPrintsTabSeparatedLines) {
  const FakeYouTrack yt(k_two_issues);
  SearchArgs args;
  // Words are joined with one space and not trimmed, so the blank in " bar" survives and "foo" and
  // "bar" end up two encoded spaces apart.
  args.query = {"foo", " bar", "#Unresolved"};
  std::ostringstream out;
  jx::commands::search::search(args, yt.client(), out);
  EXPECT_EQ(yt.targets().front(), k_search + "foo%20%20bar%20%23Unresolved&$top=100&$skip=0");
  // One search and two sprint requests: sprints are fetched here too, although the printed lines
  // do not show them.
  EXPECT_EQ(yt.targets().size(), 3U);
  EXPECT_EQ(out.str(), "XYZ-1\tsecond\nABC-2\tfirst\n");  // the server's order
}

TEST(SearchCommand, TopAsksForOnePageAndNoMatchSaysSo) {
  const FakeYouTrack yt("[]");
  SearchArgs args;
  args.query = {"foo", "bar"};
  args.top = 5;
  std::ostringstream out;
  jx::commands::search::search(args, yt.client(), out);
  EXPECT_EQ(yt.targets(), std::vector<std::string>{k_search + "foo%20bar&$top=5"});
  // The message repeats the joined words as they were searched, without the paging.
  EXPECT_EQ(out.str(), "No issues match `foo bar`.\n");

  const FakeYouTrack empty("[]");
  std::ostringstream none;
  // With no words the command still sends a search with an empty query and does not fail.
  jx::commands::search::search(SearchArgs{}, empty.client(), none);
  EXPECT_EQ(empty.targets(), std::vector<std::string>{k_search + "&$top=100&$skip=0"});
  EXPECT_EQ(none.str(), "No issues match ``.\n");
}

TEST(SearchCommand, JsonIsTheIssueRecordsAndFailuresSaySearch) {
  // The sprint lookup for this issue fails as well. The record then has no sprints member, unlike
  // the flattened list output, which prints an empty array, and the description the server left
  // out appears as an empty string.
  const FakeYouTrack yt(R"([{"idReadable":"A-1","summary":"s","resolved":5,"customFields":[]}])", "A-1");
  SearchArgs args;
  args.json = true;
  std::ostringstream out;
  jx::commands::search::search(args, yt.client(), out);
  EXPECT_EQ(out.str(), R"([
  {
    "idReadable": "A-1",
    "summary": "s",
    "description": "",
    "resolved": 5,
    "customFields": []
  }
]
)");

  const FakeYouTrack none("[]");
  std::ostringstream empty;
  jx::commands::search::search(args, none.client(), empty);
  // In JSON mode an empty result stays valid JSON; the "No issues match" sentence would break a
  // reader that parses the output.
  EXPECT_EQ(empty.str(), "[]\n");

  ScriptedServer server;
  // Here the search itself gets the 404, not a sprint lookup, so the error must reach the caller
  // under the "search" context with nothing written.
  server.push(Reply::json("{}", 404));
  std::ostringstream failed;
  const std::vector<std::string> chain = error_chain(
      [&] { jx::commands::search::search(args, vexil_client::client::Client(server.base_url(), "t"), failed); });
  ASSERT_EQ(chain.size(), 2U);
  EXPECT_EQ(chain[0], "search");
  EXPECT_EQ(failed.str(), "");
}

}  // namespace
