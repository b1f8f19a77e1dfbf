// The agile tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/agile.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace agile = vexil_mcp::tools::agile;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// Carries the method because it is compared with sent(), which gives "METHOD target". It stops at
// `$skip=` so that a test appends the offset of the page it expects, such as "0" or "100".
const std::string k_boards = "GET /api/agiles?fields=id,name&$top=100&$skip=";
// Only the tail of the target: the board's path goes in front of it. It has no method, so the same
// text also serves for the URL inside an error message.
const std::string k_sprints = "/sprints?fields=id,name,isCurrent,start,finish&$top=100&$skip=";

// `count` boards named "B<n>", ids "1-<n>", from `from` on.
std::string boards_json(int from, int count) {
  Json list = Json::array();
  // The number in the id and the name is the index itself, not the position on the page:
  // boards_json(200, 5) gives B200 to B204, so B203 has the id 1-203 whichever page it is on.
  for (int i = from; i < from + count; ++i) {
    const std::string number = std::to_string(i);
    list.push_back({{"id", std::string("1-").append(number)}, {"name", std::string("B").append(number)}});
  }
  return list.dump();
}

std::string sprints_json(int count) {
  // A count of 100 equals the `$top` of the request, which makes the page full and the tool ask
  // for another one.
  return numbered_json(count, [](const std::string& n) { return Json{{"id", "s" + n}, {"name", "Sprint " + n}}; });
}

using AgileTools = ToolFixture;

TEST_F(AgileTools, ListBoardsAnswersEveryBoardAndIgnoresArguments) {
  // One reply per call is enough: a page shorter than 100 ends the reading, so both requests below
  // have `$skip=0`. The member `extra` must not reach the answer.
  yt.push({Reply::json(R"([{"id":"1-1","name":"Team","extra":true}])"), Reply::json("[]")});
  ToolResult result = call("list_boards", R"({"name":"x","top":3})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "[\n  {\n    \"id\": \"1-1\",\n    \"name\": \"Team\"\n  }\n]");
  // An empty text sends no arguments at all, unlike "{}". The tool must accept that too.
  result = call("list_boards", "");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "[]");
  EXPECT_EQ(sent(), (std::vector<std::string>{k_boards + "0", k_boards + "0"}));
}

TEST_F(AgileTools, ListSprintsFindsABoardOnAThirdPageAndReadsAllItsSprints) {
  // The replies are queued in the order of the requests: boards 0-99, 100-199 and 200-204, then
  // the sprints. The search has to pass two full pages before it meets B203.
  yt.push({Reply::json(boards_json(0, 100)), Reply::json(boards_json(100, 100)), Reply::json(boards_json(200, 5)),
           Reply::json(sprints_json(100)), Reply::json("[]")});
  const ToolResult result = call("list_sprints", R"({"board_name":"B203"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent(), (std::vector<std::string>{k_boards + "0", k_boards + "100", k_boards + "200",
                                                 "GET /api/agiles/1-203" + k_sprints + "0",
                                                 "GET /api/agiles/1-203" + k_sprints + "100"}));
  // The first sprint page was full, so a second one was read. It was empty and ends the list
  // without adding anything.
  EXPECT_EQ(Json::parse(result.text()).size(), 100U);
}

TEST_F(AgileTools, ListSprintsTakesTheFirstBoardOfThatNameAndWritesEverySprintKey) {
  // Two boards share the name, and the first has a space in its id. The one target checked below
  // thus shows both which board was taken and that its id is percent-encoded in the path.
  yt.push({Reply::json(R"([{"id":"1 1","name":"Team"},{"id":"1-2","name":"Team"}])"),
           Reply::json(R"([{"id":"s1","name":"Sprint 1","isCurrent":true,"start":1700000000000,"finish":1701000000000},)"
                       R"({"id":"s2","name":"Sprint 2"}])")});
  const ToolResult result = call("list_sprints", R"({"board_name":"Team"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(sent().at(1), "GET /api/agiles/1%201" + k_sprints + "0");
  // The second sprint came with an id and a name only: a missing `isCurrent` is written as false,
  // missing times as null. `archived` is not among the requested fields, yet it is written for
  // both sprints, as false.
  EXPECT_EQ(result.text(), R"([
  {
    "id": "s1",
    "name": "Sprint 1",
    "isCurrent": true,
    "start": 1700000000000,
    "finish": 1701000000000,
    "archived": false
  },
  {
    "id": "s2",
    "name": "Sprint 2",
    "isCurrent": false,
    "start": null,
    "finish": null,
    "archived": false
  }
])");
}

TEST_F(AgileTools, ListSprintsOfAnUnknownBoardNamesIt) {
  // The name must match exactly: another case or a space at either end is a different board, and
  // the message quotes the name with its spaces.
  for (const std::string name : {"team", " Team", "Team "}) {
    yt.push(Reply::json(R"([{"id":"1-1","name":"Team"}])"));
    const ToolResult result = call("list_sprints", Json{{"board_name", name}}.dump());
    ASSERT_TRUE(result.is_error()) << name;
    EXPECT_EQ(result.error().code, -32603);
    EXPECT_EQ(result.error().message, "board '" + name + "' not found");
  }
  // One board page per call and no sprint request after a failed search.
  EXPECT_EQ(yt.request_count(), 3U);
}

TEST_F(AgileTools, FailuresAreInternalErrorsWithTheClientText) {
  // The board is found, so it is the sprint request that fails.
  yt.push({Reply::json(R"([{"id":"1-1","name":"Team"}])"), Reply::json("no", 403)});
  const ToolResult result = call("list_sprints", R"({"board_name":"Team"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The message is made of the status, the full URL with its query, and the reply's body as it
  // came, here a text that is not JSON.
  EXPECT_EQ(result.error().message, "HTTP 403 from " + yt.base_url() + "/api/agiles/1-1" + k_sprints + "0: no");
}

TEST_F(AgileTools, UndecodableArgumentsSendNothing) {
  // An unknown key is skipped, not refused, so `board` is reported as the missing `board_name`. A
  // null counts as a value of the wrong type, not as a missing field.
  expect_undecodable({
      {"list_sprints", "", "missing field `board_name`"},
      {"list_sprints", "{}", "missing field `board_name`"},
      {"list_sprints", R"({"board":"Team"})", "missing field `board_name`"},
      {"list_sprints", R"({"board_name":null})", "invalid type: null, expected a string"},
  });
}

TEST_F(AgileTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json boards = listed("list_boards");
  EXPECT_EQ(boards["description"], "List agile boards (id and name).");
  // Compared as text, so the order of the keys counts. A tool without arguments publishes no
  // `properties` at all.
  EXPECT_EQ(boards["inputSchema"].dump(),
            R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");

  Json sprints = listed("list_sprints");
  EXPECT_EQ(sprints["description"], "List the sprints on an agile board by board name.");
  // Both sides are parsed into nlohmann::json, which sorts its keys: the content is compared here,
  // not the order.
  EXPECT_EQ(nlohmann::json::parse(sprints["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {"board_name": {"type": "string", "description": "Name of the agile board whose sprints to list."}},
    "required": ["board_name"]
  })"));

  // SetSprintArgs belongs to an issue tool; its schema is published here.
  const Json& set = *vexil_mcp::tools::input_schema<agile::SetSprintArgs>();
  // Arrays compare by position, so this also fixes the order of the required names.
  EXPECT_EQ(set.at("required"), Json::array({"issue_id", "board_name", "sprint_name"}));
  EXPECT_EQ(set.at("properties").at("board_name").at("description"), "Name of the agile board the sprint belongs to.");
  EXPECT_EQ(set.at("properties").at("sprint_name").at("description"), "Name of the sprint to assign the issue to.");
}

TEST(AgileToolsLog, Summaries) {
  // A record without fields gives an empty summary, not a placeholder.
  EXPECT_EQ(log_summary(agile::NoArgs{}), "");
  // Values are written as they are, without quotes, even when they contain a space.
  EXPECT_EQ(log_summary(agile::ListSprintsArgs{"Team A"}), "board=Team A");
  EXPECT_EQ(log_summary(agile::SetSprintArgs{"ABC-1", "Team", "Sprint 3"}), "issue_id=ABC-1 board=Team sprint=Sprint 3");
}

}  // namespace
