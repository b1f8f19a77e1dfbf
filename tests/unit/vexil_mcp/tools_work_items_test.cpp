// The work-item tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/work_items.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace work_items = vexil_mcp::tools::work_items;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// Longer than the list used when adding, because the listing writes all these fields into its
// answer.
const std::string k_list_fields = "?fields=id,date,duration(minutes,presentation),author(login,fullName),text";
// Asks for little, since the answer to an added item is built from the arguments and not from the
// reply.
const std::string k_add_fields = "?fields=date,duration(minutes),author(login),text";

// Items carry just an id, so the other fields of the listing come from defaults.
std::string items_json(int count) {
  return numbered_json(count, [](const std::string& n) { return Json{{"id", "8-" + n}}; });
}

using WorkItemTools = ToolFixture;

TEST_F(WorkItemTools, AddWorkItemPostsDurationAndTextAndAnswersTheArguments) {
  // The reply is an empty object, yet the answers are complete: they repeat the issue id and
  // minutes as given. In the first row the unknown key "date" is ignored and does not reach the
  // posted body, and 45 becomes "45m". The second row shows that the largest minute count is not
  // converted to hours, that a description of blanks is accepted and sent unchanged, and that "A
  // B" is encoded in the path but not in the answer.
  expect_posts("add_work_item", "{}",
               {
                   {R"({"issue_id":"ABC-12","minutes":45,"description":"Review","date":"2026-01-01"})",
                    "/api/issues/ABC-12/timeTracking/workItems" + k_add_fields,
                    R"({"duration":{"presentation":"45m"},"text":"Review"})",
                    "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-12\",\n  \"minutes\": 45\n}"},
                   {R"({"issue_id":"A B","minutes":4294967295,"description":"   "})",
                    "/api/issues/A%20B/timeTracking/workItems" + k_add_fields,
                    R"({"duration":{"presentation":"4294967295m"},"text":"   "})",
                    "{\n  \"ok\": true,\n  \"issue_id\": \"A B\",\n  \"minutes\": 4294967295\n}"},
               });
}

TEST_F(WorkItemTools, AddWorkItemChecksAreInternalErrorsBeforeAnyRequest) {
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Both values decode properly, so these errors come from the tool's own checks. The first row
  // breaks both rules and reports the minutes, which shows that they are checked before the
  // description.
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-1","minutes":0,"description":""})", "minutes must be positive"},
      {R"({"issue_id":"ABC-1","minutes":5,"description":""})", "description is required"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call("add_work_item", c.arguments);
    ASSERT_TRUE(result.is_error()) << c.arguments;
    EXPECT_EQ(result.error().code, -32603);
    EXPECT_EQ(result.error().message, c.message);
  }
  // No reply was queued, and the count confirms that a refused item never reaches the server.
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(WorkItemTools, UndecodableArgumentsSendNothing) {
  // Here 0 is missing on purpose: it fits the unsigned type and is refused later by the tool
  // itself. Values just outside the range, -5 and 4294967296, already fail while decoding and name
  // the offending number.
  expect_undecodable({
      {"add_work_item", R"({"issue_id":"A-1","minutes":-5,"description":"x"})",
       "invalid value: integer `-5`, expected u32"},
      {"add_work_item", R"({"issue_id":"A-1","minutes":4294967296,"description":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"add_work_item", R"({"issue_id":"A-1","minutes":1.5,"description":"x"})", std::nullopt},
      {"add_work_item", R"({"issue_id":"A-1","minutes":"30","description":"x"})", std::nullopt},
      {"add_work_item", R"({"issue_id":"A-1","minutes":30,"description":null})", std::nullopt},
      {"delete_work_item", R"({"issue_id":"A-1"})", "missing field `work_item_id`"},
      {"list_work_items", "", "missing field `issue_id`"},
  });
}

TEST_F(WorkItemTools, ListWorkItemsReadsEveryPageAndWritesEveryKey) {
  // The first page is full with 100 items and forces a second request. The second holds two, which
  // is short of a page, so reading stops there.
  yt.push({Reply::json(items_json(100)),
           Reply::json(R"([{"id":"8-100","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
                       R"("author":{"login":"ann","fullName":"Ann"},"text":"Fix"},{"id":"8-101"}])")});
  const ToolResult result = call("list_work_items", R"({"issue_id":"X Y/1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // The space and the slash in the issue id are both encoded, which keeps "X Y/1" a single path
  // segment.
  const std::string path = "/api/issues/X%20Y%2F1/timeTracking/workItems" + k_list_fields;
  EXPECT_EQ(sent(), (std::vector<std::string>{"GET " + path + "&$top=100&$skip=0",
                                                 "GET " + path + "&$top=100&$skip=100"}));
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 102U);
  // Index 100 is the first item of the second page, so this also proves that pages are appended in
  // the order they were read.
  EXPECT_EQ(answer[100].dump(),
            R"({"id":"8-100","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
            R"("author":{"login":"ann","fullName":"Ann"},"text":"Fix"})");
  // An item with nothing but an id still gets every key. The missing duration and author become
  // objects with default members, and not null.
  EXPECT_EQ(answer[101].dump(),
            R"({"id":"8-101","date":0,"duration":{"minutes":0,"presentation":""},"author":{"login":"","fullName":""},"text":""})");
}

TEST_F(WorkItemTools, ListWorkItemsWithoutItemsIsAnEmptyArray) {
  yt.push(Reply::json("[]"));
  const ToolResult result = call("list_work_items", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "[]");
}

TEST_F(WorkItemTools, ListWorkItemsWithANullKeyFailsToDecode) {
  // A null is not the same as a missing key here: the decoder refuses it, and the whole call fails
  // instead of returning an item without an id.
  yt.push(Reply::json(R"([{"id":null}])"));
  const ToolResult result = call("list_work_items", R"({"issue_id":"ABC-1"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // Just the start of the message is compared, up to the path; the query string and the decoder's
  // own wording may follow.
  EXPECT_TRUE(result.error().message.starts_with("decode response from " + yt.base_url() +
                                                 "/api/issues/ABC-1/timeTracking/workItems"))
      << result.error().message;
}

TEST_F(WorkItemTools, DeleteWorkItemSendsOneDeleteAndAnswersTheIdAsGiven) {
  // One success with an empty body, then one failure, consumed in that order by the two calls
  // below. The empty body must not be treated as a decoding error.
  yt.push({Reply::json(""), Reply::json(R"({"error":"gone"})", 404)});
  ToolResult result = call("delete_work_item", R"({"issue_id":"ABC-1","work_item_id":"1-2"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  // Since the reply has no content, the id in the answer is the argument itself.
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"deleted_work_item_id\": \"1-2\"\n}");

  result = call("delete_work_item", R"({"issue_id":"ABC-1","work_item_id":"a/b"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The id is encoded in the path, so "a/b" stays one segment and cannot address a different
  // resource.
  const std::string second = "/api/issues/ABC-1/timeTracking/workItems/a%2Fb";
  EXPECT_EQ(result.error().message, "HTTP 404 from " + yt.base_url() + second + ": {\"error\":\"gone\"}");
  // Two calls give exactly two requests: the failed deletion is not repeated, and nothing is read
  // before deleting.
  EXPECT_EQ(sent(), (std::vector<std::string>{"DELETE /api/issues/ABC-1/timeTracking/workItems/1-2",
                                                 "DELETE " + second}));
}

TEST_F(WorkItemTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json add = listed("add_work_item");
  EXPECT_EQ(add["description"],
            "Log a time-tracking work item against an issue. Requires the issue ID, a positive duration in minutes, "
            "and a description.");
  // The minimum of 0 matches the unsigned type, so the schema alone lets 0 through. The rule that
  // minutes must be positive is told in the description and enforced by the tool.
  EXPECT_EQ(nlohmann::json::parse(add["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "issue_id": {"type": "string",
                   "description": "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."},
      "minutes": {"type": "integer", "format": "uint32", "minimum": 0,
                  "description": "Duration of the work in minutes (must be positive)."},
      "description": {"type": "string", "description": "Description of the work performed (required by YouTrack)."}
    },
    "required": ["issue_id", "minutes", "description"]
  })"));
  // Key order was lost in the comparison above, so the property order is checked on its own.
  EXPECT_EQ(property_names(add), (std::vector<std::string>{"issue_id", "minutes", "description"}));

  EXPECT_EQ(listed("list_work_items")["description"], "List time-tracking work items logged against an issue.");
  Json remove = listed("delete_work_item");
  EXPECT_EQ(remove["description"], "Delete a work item from an issue by its ID.");
  EXPECT_EQ(remove["inputSchema"]["properties"]["work_item_id"]["description"], "The work item's ID.");
  // Arrays are compared in order, so the issue id has to come first.
  EXPECT_EQ(remove["inputSchema"]["required"], Json::array({"issue_id", "work_item_id"}));
}

TEST(WorkItemToolsLog, SummariesNeverCarryTheDescription) {
  // Minutes are logged as a value, while the description is reduced to whether it is non-empty.
  // The flag is false in the next case, where the required text is empty.
  EXPECT_EQ(log_summary(work_items::AddWorkItemArgs{"ABC-1", 45, "secret"}), "issue_id=ABC-1 minutes=45 has_description=true");
  EXPECT_EQ(log_summary(work_items::AddWorkItemArgs{"ABC-1", 0, ""}), "issue_id=ABC-1 minutes=0 has_description=false");
  EXPECT_EQ(log_summary(work_items::ListWorkItemsArgs{"ABC-1"}), "issue_id=ABC-1");
  EXPECT_EQ(log_summary(work_items::DeleteWorkItemArgs{"ABC-1", "1-2"}), "issue_id=ABC-1 work_item_id=1-2");
}

}  // namespace
