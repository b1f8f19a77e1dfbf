// The work-item tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/work_items.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.hpp"
#include "vexil_mcp/server.hpp"

namespace {

namespace work_items = vexil_mcp::tools::work_items;
using platform::json::Json;
using test_support::Reply;
using vexil_mcp::ToolResult;
using vexil_mcp::server::Client;
using vexil_mcp::server::ClientSource;
using vexil_mcp::server::VexilMcpServer;

const std::string k_list_fields = "?fields=id,date,duration(minutes,presentation),author(login,fullName),text";
const std::string k_add_fields = "?fields=date,duration(minutes),author(login),text";

std::string items_json(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back({{"id", std::string("8-").append(std::to_string(i))}});
  }
  return list.dump();
}

class WorkItemTools : public testing::Test {
 protected:
  test_support::ScriptedServer yt;
  VexilMcpServer server{ClientSource::single(std::make_shared<const Client>(yt.base_url(), "perm:t")),
                        VexilMcpServer::tool_router()};

  // An empty `arguments` text sends a call without arguments.
  ToolResult call(const std::string& name, std::string_view arguments) {
    platform::mcp::ToolCall call;
    call.name = name;
    if (!arguments.empty()) {
      auto document = std::make_shared<platform::json::Document>(platform::json::Document::parse(arguments));
      call.arguments = &document->root();
      call.document = document;
    }
    return server.call_tool(call, platform::mcp::RequestContext{});
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& request : yt.requests()) {
      out.push_back(request.method + " " + request.target);
    }
    return out;
  }
};

TEST_F(WorkItemTools, AddWorkItemPostsDurationAndTextAndAnswersTheArguments) {
  struct Case {
    std::string arguments;
    std::string target;
    std::string body;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {R"({"issue_id":"ABC-12","minutes":45,"description":"Review","date":"2026-01-01"})",
       "/api/issues/ABC-12/timeTracking/workItems" + k_add_fields, R"({"duration":{"presentation":"45m"},"text":"Review"})",
       "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-12\",\n  \"minutes\": 45\n}"},
      {R"({"issue_id":"A B","minutes":4294967295,"description":"   "})",
       "/api/issues/A%20B/timeTracking/workItems" + k_add_fields,
       R"({"duration":{"presentation":"4294967295m"},"text":"   "})",
       "{\n  \"ok\": true,\n  \"issue_id\": \"A B\",\n  \"minutes\": 4294967295\n}"},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json("{}"));
    const std::size_t before = yt.request_count();
    const ToolResult result = call("add_work_item", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), c.answer);
    const auto request = yt.requests().at(before);
    EXPECT_EQ(request.method + " " + request.target, "POST " + c.target);
    EXPECT_EQ(request.body, c.body);
  }
}

TEST_F(WorkItemTools, AddWorkItemChecksAreInternalErrorsBeforeAnyRequest) {
  struct Case {
    std::string arguments;
    std::string message;
  };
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
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(WorkItemTools, UndecodableArgumentsSendNothing) {
  struct Case {
    std::string tool;
    std::string arguments;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"add_work_item", R"({"issue_id":"A-1","minutes":-5,"description":"x"})",
       "invalid value: integer `-5`, expected u32"},
      {"add_work_item", R"({"issue_id":"A-1","minutes":4294967296,"description":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {"add_work_item", R"({"issue_id":"A-1","minutes":1.5,"description":"x"})", ""},
      {"add_work_item", R"({"issue_id":"A-1","minutes":"30","description":"x"})", ""},
      {"add_work_item", R"({"issue_id":"A-1","minutes":30,"description":null})", ""},
      {"delete_work_item", R"({"issue_id":"A-1"})", "missing field `work_item_id`"},
      {"list_work_items", "", "missing field `issue_id`"},
  };
  for (const Case& c : cases) {
    const ToolResult result = call(c.tool, c.arguments);
    ASSERT_TRUE(result.is_error()) << c.arguments;
    EXPECT_EQ(result.error().code, -32602) << c.arguments;
    EXPECT_TRUE(result.error().message.starts_with("failed to deserialize parameters: ")) << result.error().message;
    if (!c.problem.empty()) {
      EXPECT_EQ(result.error().message, "failed to deserialize parameters: " + c.problem);
    }
  }
  EXPECT_EQ(yt.request_count(), 0U);
}

TEST_F(WorkItemTools, ListWorkItemsReadsEveryPageAndWritesEveryKey) {
  yt.push({Reply::json(items_json(100)),
           Reply::json(R"([{"id":"8-100","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
                       R"("author":{"login":"ann","fullName":"Ann"},"text":"Fix"},{"id":"8-101"}])")});
  const ToolResult result = call("list_work_items", R"({"issue_id":"X Y/1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  const std::string path = "/api/issues/X%20Y%2F1/timeTracking/workItems" + k_list_fields;
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET " + path + "&$top=100&$skip=0",
                                                 "GET " + path + "&$top=100&$skip=100"}));
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 102U);
  EXPECT_EQ(answer[100].dump(),
            R"({"id":"8-100","date":1700000000000,"duration":{"minutes":90,"presentation":"1h 30m"},)"
            R"("author":{"login":"ann","fullName":"Ann"},"text":"Fix"})");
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
  yt.push(Reply::json(R"([{"id":null}])"));
  const ToolResult result = call("list_work_items", R"({"issue_id":"ABC-1"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  EXPECT_TRUE(result.error().message.starts_with("decode response from " + yt.base_url() +
                                                 "/api/issues/ABC-1/timeTracking/workItems"))
      << result.error().message;
}

TEST_F(WorkItemTools, DeleteWorkItemSendsOneDeleteAndAnswersTheIdAsGiven) {
  yt.push({Reply::json(""), Reply::json(R"({"error":"gone"})", 404)});
  ToolResult result = call("delete_work_item", R"({"issue_id":"ABC-1","work_item_id":"1-2"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"deleted_work_item_id\": \"1-2\"\n}");

  result = call("delete_work_item", R"({"issue_id":"ABC-1","work_item_id":"a/b"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  const std::string second = "/api/issues/ABC-1/timeTracking/workItems/a%2Fb";
  EXPECT_EQ(result.error().message, "HTTP 404 from " + yt.base_url() + second + ": {\"error\":\"gone\"}");
  EXPECT_EQ(targets(), (std::vector<std::string>{"DELETE /api/issues/ABC-1/timeTracking/workItems/1-2",
                                                 "DELETE " + second}));
}

TEST(WorkItemToolsList, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  const VexilMcpServer server(ClientSource::single(std::make_shared<const Client>("http://yt.test", "t")),
                              VexilMcpServer::tool_router());
  const auto add = server.get_tool("add_work_item");
  ASSERT_TRUE(add.has_value());
  EXPECT_EQ(add->description,
            "Log a time-tracking work item against an issue. Requires the issue ID, a positive duration in minutes, "
            "and a description.");
  EXPECT_EQ(nlohmann::json::parse(add->input_schema->dump()), nlohmann::json::parse(R"({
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
  std::vector<std::string> keys;
  for (const auto& [key, value] : add->input_schema->at("properties").items()) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"issue_id", "minutes", "description"}));

  const auto list = server.get_tool("list_work_items");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->description, "List time-tracking work items logged against an issue.");
  const auto remove = server.get_tool("delete_work_item");
  ASSERT_TRUE(remove.has_value());
  EXPECT_EQ(remove->description, "Delete a work item from an issue by its ID.");
  EXPECT_EQ(remove->input_schema->at("properties").at("work_item_id").at("description"), "The work item's ID.");
  EXPECT_EQ(remove->input_schema->at("required"), Json::array({"issue_id", "work_item_id"}));
}

TEST(WorkItemToolsLog, SummariesNeverCarryTheDescription) {
  EXPECT_EQ(log_summary(work_items::AddWorkItemArgs{"ABC-1", 45, "secret"}), "issue_id=ABC-1 minutes=45 has_description=true");
  EXPECT_EQ(log_summary(work_items::AddWorkItemArgs{"ABC-1", 0, ""}), "issue_id=ABC-1 minutes=0 has_description=false");
  EXPECT_EQ(log_summary(work_items::ListWorkItemsArgs{"ABC-1"}), "issue_id=ABC-1");
  EXPECT_EQ(log_summary(work_items::DeleteWorkItemArgs{"ABC-1", "1-2"}), "issue_id=ABC-1 work_item_id=1-2");
}

}  // namespace
