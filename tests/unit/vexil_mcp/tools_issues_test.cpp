// The issue tools' descriptors, argument decoding and summaries, and the search, record, activity,
// custom-field, project-state and sprint tools, driven through the server's router against a
// scripted YouTrack.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"
#include "vexil_mcp/tools/issues.hpp"

namespace {

using namespace tool_test;
using vexil_mcp::tools::log_summary;
using IssueTools = ToolFixture;
namespace issues = vexil_mcp::tools::issues;

// Ends in an open `query=`, so a test appends the percent-encoded query and then the paging
// bounds. The bare constant is the whole target when no query and no bounds are given.
const std::string k_search =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,"
    "presentation,name)),assignee(fullName,login)&query=";
// Unlike the search target, this one also asks for `description` and, inside the custom field
// values, for `minutes`.
const std::string k_inspect_issue =
    "/api/issues/ABC-1?fields=idReadable,summary,description,"
    "customFields(name,value(login,fullName,presentation,name,minutes))";
// Project lookup shared by `create_issue` and `list_project_states`, which both turn a short name
// into a database id. The two projects scripted below fit in the first page of 100, so tests
// expect this target once per lookup and no second page.
const std::string k_projects =
    "/api/admin/projects?fields=id,shortName,name,description,archived,"
    "leader(id,login,fullName,email,banned)&$top=100&$skip=0";
const std::string k_create =
    "/api/issues?fields=idReadable,summary,customFields(name,value(login,fullName,"
    "presentation,name))";
// The page size is fixed at 100 whatever limit the caller gives. Tests append `&$skip=` with the
// offset of each page.
const std::string k_activities =
    "/api/issues/ABC-1/activities?fields=id,timestamp,author(login,fullName),"
    "category(id),field(name,customField(name)),added(name,id,localizedName,shortName,"
    "text),removed(name,id,localizedName,shortName,text)&$top=100";

// `PROJ` maps to `0-1`, the id that later requests must carry in their body or path. Changing it
// here breaks the create and project-state tests.
std::string projects_json() {
  return R"([{"id":"0-1","shortName":"PROJ","name":"Project"},{"id":"0-2","shortName":"OTHER","name":"Other"}])";
}

// Builds one page of activities numbered from `from`, so consecutive pages continue the numbering:
// `activities_json(100, 30)` gives `a100` to `a129`. Starting from an explicit array makes a count
// of zero dump as `[]` and not as null.
std::string activities_json(int from, int count) {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) {
    list.push_back({{"id", std::string("a").append(std::to_string(i))}, {"timestamp", i}});
  }
  return list.dump();
}

// ---- descriptors ----------------------------------------------------------------------------------

TEST_F(IssueTools, ListingShowsTheTwentyIssueToolsWithTheirExactEntries) {
  // The loop below checks only that each name is listed. It would not notice an extra tool or a
  // changed order.
  const std::vector<std::string> names = {"search_issues",
                                          "get_issue",
                                          "create_issue",
                                          "update_issue",
                                          "delete_issue",
                                          "apply_command",
                                          "get_issue_activities",
                                          "list_issue_custom_fields",
                                          "list_issue_attachments",
                                          "add_issue_attachment",
                                          "get_issue_attachment",
                                          "delete_issue_attachment",
                                          "list_link_types",
                                          "get_issue_timeline",
                                          "link_issues",
                                          "remove_issue_link",
                                          "list_issue_links",
                                          "set_issue_schedule",
                                          "list_project_states",
                                          "set_issue_sprint"};
  for (const std::string& name : names) {
    EXPECT_FALSE(listed(name).is_null()) << name;
  }

  // The whole descriptor is compared, so an added key fails as well as a changed one. No
  // `required` member appears because all three arguments are optional. The `\n` inside the raw
  // string is a JSON escape that the parser turns into a real line break.
  const Json search = Json::parse(R"({
    "name": "search_issues",
    "description": "Search issues with a YouTrack query (e.g. `project: PROJ State: Open #Unresolved`). `top` limits the count, `skip` offsets for paging. Returns id, summary, custom fields, assignee, and sprints.",
    "inputSchema": {
      "$schema": "https://json-schema.org/draft/2020-12/schema",
      "type": "object",
      "properties": {
        "query": {"description": "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all visible issues when empty.", "type": ["string", "null"], "default": null},
        "top": {"description": "Maximum number of issues to return.", "type": ["integer", "null"], "format": "uint32", "minimum": 0, "default": null},
        "skip": {"description": "Number of issues to skip (for paging).", "type": ["integer", "null"], "format": "uint32", "minimum": 0, "default": null}
      }
    }
  })");
  EXPECT_EQ(listed("search_issues"), search);

  // A tool without arguments still publishes an object schema, but with neither `properties` nor
  // `required`.
  const Json link_types = Json::parse(R"({
    "name": "list_link_types",
    "description": "List the issue link types configured on the instance (e.g. Relates, Depends on), including the command-language verbs.",
    "inputSchema": {"$schema": "https://json-schema.org/draft/2020-12/schema", "type": "object"}
  })");
  EXPECT_EQ(listed("list_link_types"), link_types);

  const Json delete_issue = Json::parse(R"({
    "name": "delete_issue",
    "description": "Delete an issue by its ID (a readable id like `PROJ-123`, a database id, or a draft id like `3-22`). WARNING: deletion is IRREVERSIBLE; the caller is responsible for confirming intent before calling. Inverse of `create_issue` / `create_draft_issue`.",
    "inputSchema": {
      "$schema": "https://json-schema.org/draft/2020-12/schema",
      "type": "object",
      "properties": {
        "issue_id": {"description": "Issue ID to delete: a readable ID (e.g. `PROJ-123`), a database ID, or a\ndraft ID (e.g. `3-22`). Deletion is IRREVERSIBLE.", "type": "string"}
      },
      "required": ["issue_id"]
    }
  })");
  EXPECT_EQ(listed("delete_issue"), delete_issue);

  // `query` and `issue_ids` exclude each other, which this schema states only in the description
  // text. Neither can be listed as required, so the member must be absent altogether.
  const Json timeline = listed("get_issue_timeline")["inputSchema"];
  EXPECT_FALSE(timeline.contains("required"));
  EXPECT_EQ(
      timeline["properties"]["issue_ids"],
      Json::parse(
          R"({"description": "Explicit set of issue IDs to chart, in the order they should appear.\nProvide exactly one of `query` or `issue_ids`.", "type": ["array", "null"], "items": {"type": "string"}, "default": null})"));
  // This signed `int64` argument carries no `minimum`, while the `uint32` bounds of
  // `search_issues` publish a minimum of 0.
  EXPECT_EQ(
      timeline["properties"]["minutes_per_day"],
      Json::parse(
          R"({"description": "Working minutes per day, used to turn an estimation into calendar days\nwhen no stored end date exists (default `480`, i.e. 8h).", "type": ["integer", "null"], "format": "int64", "default": null})"));

  EXPECT_EQ(listed("create_issue")["inputSchema"]["required"],
            Json::parse(R"(["project_short_name", "summary"])"));
  EXPECT_EQ(listed("link_issues")["inputSchema"]["required"],
            Json::parse(R"(["issue_id", "link_type", "target_issue_id"])"));
  EXPECT_EQ(listed("add_issue_attachment")["description"],
            "Upload a file as an attachment on an issue, e.g. a screenshot or log. Provide exactly one of `file_path` "
            "(a local path) or `content` (base64 bytes, with `filename`). YouTrack infers the MIME type from the file "
            "name's extension. Returns the created attachment(s) with id, name, url, size, and mimeType.");
  EXPECT_EQ(listed("set_issue_sprint")["inputSchema"]["required"],
            Json::parse(R"(["issue_id", "board_name", "sprint_name"])"));
  EXPECT_EQ(listed("list_project_states")["inputSchema"]["properties"]["short_name"]["description"],
            "Project short name (e.g. `PROJ`).");
}

// ---- argument decoding ----------------------------------------------------------------------------

TEST_F(IssueTools, UndecodableArgumentsAreRefusedBeforeAnyRequest) {
  // Each row gives the tool, the raw argument text and, where it is pinned, the message.
  // `Issue_id` counts as missing because member names are case-sensitive. 4294967296 is one more
  // than a `uint32` can hold; the search test below sends 4294967295 as the largest accepted
  // value. One number among the strings of `issue_ids` is enough to refuse the call.
  expect_undecodable({
      {"get_issue", "{}", "missing field `issue_id`"},
      {"get_issue", "", "missing field `issue_id`"},
      {"get_issue", R"({"Issue_id":"ABC-1"})", "missing field `issue_id`"},
      {"search_issues", R"({"top":-1})", std::nullopt},
      {"search_issues", R"({"top":2.5})", std::nullopt},
      {"search_issues", R"({"top":"5"})", std::nullopt},
      {"search_issues", R"({"top":4294967296})", std::nullopt},
      {"link_issues", R"({"issue_id":"A-1","link_type":3,"target_issue_id":"A-2"})", std::nullopt},
      {"get_issue_timeline", R"({"issue_ids":["A-1",2]})", std::nullopt},
  });
}

// A plain `TEST` suffices here: the summaries are computed from argument structs alone, so no
// server or scripted reply takes part.
TEST(IssueToolSummaries, ShowIdentifiersAndFlagFreeTexts) {
  struct Case {
    std::string summary;
    std::string expected;
  };
  // Filled by member name because only two members matter. The expected summary is `issue_ids=3`:
  // the list is reduced to its length, and `minutes_per_day` is left out although it is set.
  issues::TimelineArgs timeline;
  timeline.issue_ids = std::vector<std::string>{"A-1", "A-2", "A-3"};
  timeline.minutes_per_day = 60;
  // Identifiers and bounds are printed, while summaries, descriptions, file paths and file
  // contents shrink to true or false flags, so `/home/me/secret.log` shows only as
  // `from_path=true`. Absent optionals print nothing, but a limit of 0 is still shown. The link
  // type is printed untrimmed, which is why ` depends on ` leaves two spaces before
  // `target_issue_id`.
  const std::vector<Case> cases = {
      {log_summary(issues::SearchIssuesArgs{"project: PROJ State: Open #Unresolved", 5, std::nullopt}),
       "query=project: PROJ State: Open #Unresolved top=5"},
      {log_summary(issues::SearchIssuesArgs{}), ""},
      {log_summary(issues::CreateIssueArgs{"PROJ", "secret summary", "", std::nullopt, "ann"}),
       "project=PROJ assignee=ann has_description=true"},
      {log_summary(issues::CreateIssueArgs{"PROJ", "s", std::nullopt, "Bug", std::nullopt}),
       "project=PROJ issue_type=Bug has_description=false"},
      {log_summary(issues::UpdateIssueArgs{"ABC-1", "new", std::nullopt}),
       "issue_id=ABC-1 has_summary=true has_description=false"},
      {log_summary(timeline), "issue_ids=3"},
      {log_summary(issues::AddAttachmentArgs{"ABC-1", "/home/me/secret.log", std::nullopt, std::nullopt}),
       "issue_id=ABC-1 from_path=true from_content=false"},
      {log_summary(issues::AddAttachmentArgs{"ABC-1", std::nullopt, "QUJD", "a.txt"}),
       "issue_id=ABC-1 filename=a.txt from_path=false from_content=true"},
      {log_summary(issues::SetScheduleArgs{"ABC-1", std::nullopt, "2024-05-31", 90, "S", "Deadline"}),
       "issue_id=ABC-1 due_date=2024-05-31 estimation_minutes=90"},
      {log_summary(issues::ActivitiesArgs{"ABC-1", 0}), "issue_id=ABC-1 limit=0"},
      {log_summary(issues::LinkArgs{"A-1", " depends on ", "A-2"}),
       "issue_id=A-1 link_type= depends on  target_issue_id=A-2"},
      {log_summary(issues::NoArgs{}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.summary, c.expected);
  }
}

// ---- search_issues --------------------------------------------------------------------------------

TEST_F(IssueTools, SearchSendsTheQueryEncodedAndOnlyTheBoundsGiven) {
  struct Case {
    std::string arguments;
    std::string target;
  };
  // A null query acts like an absent one. In the third row the colon, the spaces and the hash are
  // encoded; a raw `#` would begin a URL fragment and cut off the rest of the target. A `top` of 0
  // is sent and not taken for absent, and `$top` comes before `$skip` even when the caller names
  // `skip` first.
  const std::vector<Case> cases = {
      {"{}", k_search},
      {R"({"query":null,"top":5})", k_search + "&$top=5"},
      {R"({"query":"project: PROJ #Unresolved","top":10,"skip":20})",
       k_search + "project%3A%20PROJ%20%23Unresolved&$top=10&$skip=20"},
      {R"({"top":0})", k_search + "&$top=0"},
      {R"({"skip":3,"top":4294967295})", k_search + "&$top=4294967295&$skip=3"},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json("[]"));
    // The scripted server lives through the whole loop and its count keeps growing, so each round
    // compares with the count taken just before its call.
    const std::size_t before = yt.request_count();
    const ToolResult result = call("search_issues", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), "[]");
    ASSERT_EQ(yt.request_count(), before + 1) << "no sprint request for an empty page";
    EXPECT_EQ(sent().back(), "GET " + c.target);
  }
}

TEST_F(IssueTools, SearchKeepsEveryIssueWhenOneSprintReadFails) {
  // The capture has to exist before the call, because the warning counted at the end is logged
  // while the search runs.
  LogCapture log("vexil_client=warn,vexil_mcp=info");
  // Replies are handed out in order: first the page of three issues, then one sprint answer per
  // issue. The 404 therefore falls on `A 2`, in the middle, which shows that the reads go on after
  // a failure.
  yt.push({Reply::json(R"([{"idReadable":"A-1","summary":"one","assignee":{"login":"x"}},
                           {"idReadable":"A 2","summary":"two"},{"idReadable":"A-3","summary":"three"}])"),
           Reply::json(R"([{"id":"s1","name":"Sprint 1"}])"), Reply::json(R"({"error":"no"})", 404),
           Reply::json("[]")});
  const ToolResult result = call("search_issues", R"({"query":"x"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The id `A 2` is encoded as `A%202` in the path, while the answer below keeps it with its
  // space.
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + k_search + "x", "GET /api/issues/A-1/sprints?fields=id,name",
                                              "GET /api/issues/A%202/sprints?fields=id,name",
                                              "GET /api/issues/A-3/sprints?fields=id,name"}));
  // Members that YouTrack left out are filled with defaults, such as an empty description or
  // `isCurrent` false. `A 2`, whose sprint read failed, and `A-3`, which has no sprints, look
  // alike here: both lack the `sprints` member.
  EXPECT_EQ(Json::parse(result.text()), Json::parse(R"([
    {"idReadable": "A-1", "summary": "one", "description": "", "customFields": [],
     "sprints": [{"id": "s1", "name": "Sprint 1", "isCurrent": false, "start": null, "finish": null, "archived": false}]},
    {"idReadable": "A 2", "summary": "two", "description": "", "customFields": []},
    {"idReadable": "A-3", "summary": "three", "description": "", "customFields": []}
  ])"));
  // Exactly one warning, for the 404. The empty sprint list of `A-3` is a normal result and logs
  // nothing.
  EXPECT_EQ(log.count("could not fetch sprints for issue; continuing"), 1U);
}

TEST_F(IssueTools, SearchFailureIsAnInternalErrorWithTheClientText) {
  yt.push(Reply::json(R"({"error":"bad query"})", 400));
  const ToolResult result = call("search_issues", R"({"query":"?"})");
  // -32603 is the JSON-RPC code for an internal error. An HTTP failure reaches the caller under
  // it, with the status, the full URL including the encoded query, and the response body in the
  // message.
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message, "HTTP 400 from " + url(k_search) + "%3F: {\"error\":\"bad query\"}");
}

// ---- get_issue ------------------------------------------------------------------------------------

TEST_F(IssueTools, GetIssueAnswersTheReportAndTurnsAFailedPartIntoAWarning) {
  // The issue itself is read first and succeeds; the second reply, a 403, goes to the comments.
  // The three empty lists serve the remaining parts. The call below also passes a `fields`
  // argument, which is ignored and does not make it fail.
  yt.push({Reply::json(R"({"idReadable":"ABC-1","summary":"s","description":"d"})"),
           Reply::json(R"({"error":"boom"})", 403), Reply::json("[]"), Reply::json("[]"), Reply::json("[]")});
  const ToolResult result = call("get_issue", R"({"issue_id":"ABC-1","fields":"x"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent().front(), "GET " + k_inspect_issue);
  const Json answer = Json::parse(result.text());
  EXPECT_EQ(answer["issue"]["description"], "d");
  // A part that could not be read still appears, as an empty array. Only the entry in `warnings`
  // tells it apart from an issue without comments.
  EXPECT_EQ(answer["comments"], Json::array());
  ASSERT_EQ(answer["warnings"].size(), 1U);
  EXPECT_TRUE(answer["warnings"][0].get<std::string>().starts_with("comments: ")) << answer["warnings"][0];
  // Comparing the keys in iteration order pins the order in which the report is written, which
  // looking up members by name would not show.
  std::vector<std::string> keys;
  for (auto it = answer.begin(); it != answer.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"issue", "comments", "workItems", "sprints", "links", "warnings"}));
}

TEST_F(IssueTools, GetIssueFailsWhenTheIssueCannotBeRead) {
  yt.push(Reply::json(R"({"error":"Not Found"})", 404));
  const ToolResult result = call("get_issue", R"({"issue_id":"ABC-1"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message, "HTTP 404 from " + url(k_inspect_issue) + ": {\"error\":\"Not Found\"}");
  // One request means that the comments and other parts are not asked for once the issue read has
  // failed. Only the issue is essential; a failure elsewhere becomes a warning.
  EXPECT_EQ(yt.request_count(), 1U);
}

// ---- create_issue ---------------------------------------------------------------------------------

TEST_F(IssueTools, CreateIssueRefusesBlankInputBeforeAnyRequest) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Whitespace alone counts as blank; the `\t` in the second row is a JSON escape that decodes to
  // a tab. The first row lacks a usable project too, yet the summary is reported, so the summary
  // is checked first.
  const std::vector<Case> cases = {
      {R"({"project_short_name":"","summary":"   "})", "summary is required"},
      {R"({"project_short_name":" \t","summary":"s"})", "project short name is required"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call("create_issue", c.arguments);
    EXPECT_EQ(error_of(result).code, -32603);
    EXPECT_EQ(error_of(result).message, c.message);
  }
  // Checked once after the loop, so it covers both rows. No reply is scripted, since validation
  // has to end the call before the project lookup.
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(IssueTools, CreateIssueLooksTheProjectUpExactly) {
  yt.push(Reply::json(projects_json()));
  // The leading space passes the blank check but is not trimmed for the lookup, so ` PROJ` does
  // not match `PROJ`. Only the lookup is sent and nothing is created.
  const ToolResult result = call("create_issue", R"({"project_short_name":" PROJ","summary":"s"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message, "project ' PROJ' not found");
  EXPECT_EQ(sent(), std::vector<std::string>{"GET " + k_projects});
}

TEST_F(IssueTools, CreateIssueSendsOnlyTheMembersThatCarrySomething) {
  struct Case {
    std::string arguments;
    std::string body;
  };
  // The summary and a description of one space go out untrimmed, while the issue type and the
  // assignee are trimmed: ` Task ` becomes `Task`. A type of only spaces and a null assignee add
  // nothing, and with neither left the `customFields` member disappears entirely.
  const std::vector<Case> cases = {
      {R"({"project_short_name":"PROJ","summary":" Sum ","description":"","issue_type":"  ","assignee":null})",
       R"({"project":{"id":"0-1"},"summary":" Sum "})"},
      {R"({"project_short_name":"PROJ","summary":"S","description":" ","issue_type":" Task ","assignee":" ann "})",
       R"({"project":{"id":"0-1"},"summary":"S","description":" ","customFields":[)"
       R"({"name":"Type","$type":"SingleEnumIssueCustomField","value":{"name":"Task"}},)"
       R"({"name":"Assignee","$type":"SingleUserIssueCustomField","value":{"login":"ann"}}]})"},
  };
  for (const Case& c : cases) {
    // Each call takes two replies, first the project list and then the created issue. The lookup
    // is repeated in the second round, so its result is not kept between calls.
    yt.push({Reply::json(projects_json()), Reply::json(R"({"idReadable":"PROJ-7","summary":"S","id":"2-7"})")});
    const std::size_t before = yt.request_count();
    const ToolResult result = call("create_issue", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    // Compared as text to pin the two-space indentation and the member order. The `id` that
    // YouTrack returned is dropped, and the missing description and custom fields are filled in as
    // empty.
    EXPECT_EQ(result.text(),
              "{\n  \"idReadable\": \"PROJ-7\",\n  \"summary\": \"S\",\n  \"description\": \"\",\n"
              "  \"customFields\": []\n}");
    const auto requests = yt.requests();
    // This must stop the test on a mismatch, because the lines below index into `requests` at
    // `before` and `before + 1`.
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests[before].target, k_projects);
    EXPECT_EQ(requests[before + 1].method, "POST");
    EXPECT_EQ(requests[before + 1].target, k_create);
    EXPECT_EQ(requests[before + 1].body, c.body);
  }
}

// ---- update, delete, apply ------------------------------------------------------------------------

TEST_F(IssueTools, UpdateIssueSendsWhatIsGivenEvenNothing) {
  struct Case {
    std::string arguments;
    std::string body;
  };
  // Without any change the tool still posts an empty object and does not refuse the call. A
  // summary that is given is sent even when it is empty, so only an absent member is left out of
  // the body.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1"})", "{}"},
      {R"({"issue_id":"ABC-1","summary":"","description":"d"})", R"({"summary":"","description":"d"})"},
  };
  for (const Case& c : cases) {
    // The reply says `kept`, a summary that neither row sends, which shows that the answer is
    // built from YouTrack's response and not from the arguments.
    yt.push(Reply::json(R"({"idReadable":"ABC-1","summary":"kept","description":"d"})"));
    const ToolResult result = call("update_issue", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(Json::parse(result.text()),
              Json::parse(R"({"idReadable":"ABC-1","summary":"kept","description":"d","customFields":[]})"));
    const auto request = yt.requests().back();
    EXPECT_EQ(request.method + " " + request.target,
              "POST /api/issues/ABC-1?fields=idReadable,summary,customFields(name,value(login,fullName,presentation,"
              "name))");
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(IssueTools, DeleteIssueEncodesTheIdInThePathOnly) {
  yt.push(Reply::json(""));
  // The space makes the two uses of the id visible: it is `%20` in the request path, but the
  // answer echoes the id as the caller wrote it.
  const ToolResult result = call("delete_issue", R"({"issue_id":"3 22"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), std::vector<std::string>{"DELETE /api/issues/3%2022"});
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"deleted_issue_id\": \"3 22\"\n}");
}

TEST_F(IssueTools, ApplyCommandPostsTheCommandUncheckedAndEchoesIt) {
  // Both replies are queued ahead, and each round of the loop uses one.
  yt.push({Reply::json("{}"), Reply::json("{}")});
  // The list holds C strings; declaring the loop variable as `std::string` converts each one,
  // which the concatenations below depend on.
  for (const std::string command : {"State Fixed", ""}) {
    const ToolResult result = call("apply_command", Json{{"issue_id", "ABC-1"}, {"command", command}}.dump());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-1\",\n  \"command\": \"" + command + "\"\n}");
    EXPECT_EQ(yt.requests().back().target, "/api/commands");
    // The command is pasted into the expected JSON without escaping. That works for these values
    // only; one with a quote or a backslash would need escaping here and in the expected answer
    // above.
    EXPECT_EQ(yt.requests().back().body, R"({"query":")" + command + R"(","issues":[{"idReadable":"ABC-1"}]})");
  }
}

TEST_F(IssueTools, ARefusedTokenIsReturnedUnchangedOnStdio) {
  yt.push(Reply::json(R"({"error":"Unauthorized"})", 401));
  const ToolResult result = call("delete_issue", R"({"issue_id":"ABC-1"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message, "HTTP 401 from " + url("/api/issues/ABC-1") + ": {\"error\":\"Unauthorized\"}");
  // A single request shows that the 401 is not retried. It is reported in the same form as other
  // HTTP failures.
  EXPECT_EQ(yt.request_count(), 1U);
}

// ---- get_issue_activities -------------------------------------------------------------------------

TEST_F(IssueTools, ActivitiesReadPagesOfAHundredUpToTheLimit) {
  struct Case {
    std::string arguments;
    std::vector<int> pages;  // sizes YouTrack answers, in order
    std::size_t returned;
  };
  // Whole pages are fetched and then cut to the limit: 150 reads 200 entries and returns the first
  // 150. A page of fewer than 100 ends the reading, so a limit of 1000 stops after 100, 100 and 30
  // with 230. A limit of 0 still costs one request, and an absent limit stops after one full page.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1"})", {100}, 100},
      {R"({"issue_id":"ABC-1","limit":0})", {100}, 0},
      {R"({"issue_id":"ABC-1","limit":5})", {100}, 5},
      {R"({"issue_id":"ABC-1","limit":150})", {100, 100}, 150},
      {R"({"issue_id":"ABC-1","limit":1000})", {100, 100, 30}, 230},
      {R"({"issue_id":"ABC-1","limit":null})", {0}, 0},
  };
  for (const Case& c : cases) {
    const std::size_t before = yt.request_count();
    int from = 0;
    for (const int size : c.pages) {
      // `from` carries the numbering across pages, so the ids run on without a gap and the last id
      // reveals how many entries were kept.
      yt.push(Reply::json(activities_json(from, size)));
      from += size;
    }
    const ToolResult result = call("get_issue_activities", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    const Json answer = Json::parse(result.text());
    EXPECT_EQ(answer.size(), c.returned) << c.arguments;
    // Guards two things: an empty array has no last element, and `returned - 1` would wrap around
    // for an unsigned zero. For 150 entries the last id must be `a149`, so the cut falls at the
    // end of the list.
    if (c.returned > 0) {
      EXPECT_EQ(answer.back()["id"], std::string("a").append(std::to_string(c.returned - 1)));
    }
    const std::vector<std::string> all = sent();
    ASSERT_EQ(all.size(), before + c.pages.size()) << c.arguments;
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
      // The offset grows by the page size, so the third page is asked for with `$skip=200`.
      EXPECT_EQ(all[before + i], "GET " + k_activities + "&$skip=" + std::to_string(i * 100));
    }
  }
}

TEST_F(IssueTools, ActivityEntriesKeepTheirMembersInOrder) {
  yt.push(Reply::json(R"([{"id":"1-1","timestamp":5,"author":{"login":"ann","fullName":"Ann"},
    "category":{"id":"CustomFieldCategory"},"field":{"name":"State","customField":{"name":"State"}},
    "added":[{"name":"Fixed"}],"removed":[{"name":"Open"}]}])"));
  const ToolResult result = call("get_issue_activities", R"({"issue_id":"ABC-1","limit":1})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The entry is copied out because the parsed array is a temporary that ends with this statement.
  // `at` throws if the answer is empty.
  const Json entry = Json::parse(result.text()).at(0);
  std::vector<std::string> keys;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    keys.push_back(it.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "author", "category", "field", "added", "removed"}));
  EXPECT_EQ(entry["added"], Json::parse(R"([{"name":"Fixed"}])"));
}

// ---- list_issue_custom_fields ---------------------------------------------------------------------

TEST_F(IssueTools, CustomFieldsAnswerNameAndValueAsYouTrackSentThem) {
  struct Case {
    std::string issue_id;
    std::string encoded;
    std::string answer;
    std::string expected;
  };
  // Each field is reduced to its name and value, so the outer `$type` goes while the one inside
  // the value stays. A null value is kept, and a response without `customFields` gives an empty
  // list. The slash in the second id becomes `%2F`, since a raw one would split the path.
  const std::vector<Case> cases = {
      {"ABC-1", "ABC-1", R"({"customFields":[{"name":"Due","value":null,"$type":"X"},
        {"name":"State","value":{"$type":"StateBundleElement","name":"Open"}}],"idReadable":"ABC-1"})",
       R"([{"name":"Due","value":null},{"name":"State","value":{"$type":"StateBundleElement","name":"Open"}}])"},
      {"A B/1", "A%20B%2F1", R"({"$type":"Issue"})", "[]"},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json(c.answer));
    const ToolResult result = call("list_issue_custom_fields", Json{{"issue_id", c.issue_id}}.dump());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(Json::parse(result.text()), Json::parse(c.expected));
    EXPECT_EQ(sent().back(),
              "GET /api/issues/" + c.encoded +
                  "?fields=customFields(name,value($type,name,presentation,fullName,login,minutes,text))");
  }
}

// ---- list_project_states --------------------------------------------------------------------------

TEST_F(IssueTools, ProjectStatesComeFromTheFirstStateFieldWithValues) {
  // The first `State` field has a bundle without values and is passed over, and `Priority` has
  // values but the wrong name, so the third entry supplies the states.
  yt.push({Reply::json(projects_json()), Reply::json(R"([{"field":{"name":"State"},"bundle":{}},
                           {"field":{"name":"Priority"},"bundle":{"values":[{"name":"High"}]}},
                           {"field":{"name":"State"},"bundle":{"values":[
                             {"name":"Open","description":null,"isResolved":false},
                             {"name":"Done","description":"finished","isResolved":true}]}}])")});
  const ToolResult result = call("list_project_states", R"({"short_name":"PROJ"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The path holds the database id `0-1` found by the lookup, not the short name the caller gave.
  EXPECT_EQ(sent().back(),
            "GET /api/admin/projects/0-1/customFields?fields=field(name),bundle(values(name,"
            "description,isResolved))");
  // The null description of `Open` comes out as an empty string, so the member is text in both
  // entries.
  EXPECT_EQ(result.text(),
            "[\n  {\n    \"name\": \"Open\",\n    \"description\": \"\",\n    \"isResolved\": false\n  },\n"
            "  {\n    \"name\": \"Done\",\n    \"description\": \"finished\",\n    \"isResolved\": true\n  }\n]");
}

TEST_F(IssueTools, ProjectStatesOfAnUnknownShortNameFail) {
  yt.push(Reply::json(projects_json()));
  // `proj` differs from `PROJ` only in case and is not found. One scripted reply is enough because
  // the call ends after the lookup.
  const ToolResult result = call("list_project_states", R"({"short_name":"proj"})");
  EXPECT_EQ(error_of(result).code, -32603);
  EXPECT_EQ(error_of(result).message, "project 'proj' not found");
}

// ---- set_issue_sprint -----------------------------------------------------------------------------

TEST_F(IssueTools, SetSprintRefusesBlankNamesBeforeAnyRequest) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // The first row has no usable name at all, and the board is reported, so it is checked before
  // the sprint.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1","board_name":"  ","sprint_name":""})", "board name is required"},
      {R"({"issue_id":"ABC-1","board_name":"Team A","sprint_name":""})", "sprint name is required"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call("set_issue_sprint", c.arguments);
    EXPECT_EQ(error_of(result).code, -32603);
    EXPECT_EQ(error_of(result).message, c.message);
  }
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(IssueTools, SetSprintAppliesOneBoardCommandWithTheNamesUnchanged) {
  yt.push(Reply::json("{}"));
  // The leading space in the board name is deliberate test data: it passes the blank check and
  // must survive untrimmed in both the command and the answer.
  const ToolResult result =
      call("set_issue_sprint", R"({"issue_id":"ABC-1","board_name":" Team A","sprint_name":"Sprint 5"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  ASSERT_EQ(yt.request_count(), 1U);
  EXPECT_EQ(sent().front(), "POST /api/commands");
  // Each name stands in its own braces, which keep names containing spaces apart: ` Team A` and
  // `Sprint 5` give `Board { Team A} {Sprint 5}`. With one request in total, neither the board nor
  // the sprint is looked up beforehand.
  EXPECT_EQ(yt.requests().front().body, R"({"query":"Board { Team A} {Sprint 5}","issues":[{"idReadable":"ABC-1"}]})");
  EXPECT_EQ(result.text(),
            "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-1\",\n  \"board\": \" Team A\",\n"
            "  \"sprint\": \"Sprint 5\"\n}");
}

}  // namespace
