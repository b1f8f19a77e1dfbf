// The comment tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/comments.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace comments = vexil_mcp::tools::comments;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// Targets without a method: a test puts "GET " in front to compare requests, or the base URL to
// compare an error message.
const std::string k_issue = "/api/issues/ABC-1?fields=idReadable,summary,description,"
                            "customFields(name,value(login,fullName,presentation,name,minutes))";
const std::string k_comments = "/api/issues/ABC-1/comments?fields=id,created,updated,text,author(login,fullName)";

// Numbers run on from `from`, so consecutive pages join without a gap: comments_json(100, 100)
// gives 4-100 to 4-199. That lets a test find a lost, repeated or misplaced page by the id at a
// position.
std::string comments_json(int from, int count) {
  Json list = Json::array();
  for (int i = from; i < from + count; ++i) {
    const std::string number = std::to_string(i);
    list.push_back({{"id", std::string("4-").append(number)},
                    {"created", 1000 + i},
                    {"text", std::string("c").append(number)},
                    {"author", {{"login", "ann"}}}});
  }
  return list.dump();
}

// Adds the replies that list_comments needs beyond the comments. Replies are used up in the order
// they were pushed, so push the issue first, then all comment pages, and the rest last; otherwise
// a comment page would get an empty array and end the list early.
class CommentTools : public ToolFixture {
 protected:
  // The inspection's reads after the comments: work items, sprints, links (all empty).
  void push_rest_of_report() { yt.push({Reply::json("[]"), Reply::json("[]"), Reply::json("[]")}); }
};

TEST_F(CommentTools, AddCommentPostsTheTextUnchangedAndAnswersTheIdAsGiven) {
  // The id is encoded in the target ("A B/1" becomes A%20B%2F1) but repeated unencoded in the
  // answer. The text keeps its outer spaces and may be empty, and the unknown key `extra` does not
  // reach the body. YouTrack's reply has other values, so the answer cannot come from it.
  expect_posts("add_comment", R"({"id":"4-1","text":"x"})",
               {
                   {R"({"issue_id":"ABC-1","text":"  *hi*  ","extra":1})", "/api/issues/ABC-1/comments?fields=id,text",
                    R"({"text":"  *hi*  "})", "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-1\"\n}"},
                   {R"({"issue_id":"A B/1","text":""})", "/api/issues/A%20B%2F1/comments?fields=id,text",
                    R"({"text":""})", "{\n  \"ok\": true,\n  \"issue_id\": \"A B/1\"\n}"},
               });
}

TEST_F(CommentTools, AddCommentRefusalIsAnInternalErrorWithTheClientText) {
  yt.push(Reply::json(R"({"error":"Not Found"})", 404));
  const ToolResult result = call("add_comment", R"({"issue_id":"ABC-9","text":"x"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The status, the full URL and the body of the refusal as it came, so a client sees YouTrack's
  // own reason.
  EXPECT_EQ(result.error().message,
            "HTTP 404 from " + yt.base_url() + "/api/issues/ABC-9/comments?fields=id,text: {\"error\":\"Not Found\"}");
}

TEST_F(CommentTools, ListCommentsAnswersEveryPageInYouTracksOrder) {
  // The issue is read before its comments. Of the comment pages, two are full and the third has
  // 50, which ends the reading: 100 + 100 + 50 = 250.
  yt.push({Reply::json(R"({"idReadable":"ABC-1"})"), Reply::json(comments_json(0, 100)),
           Reply::json(comments_json(100, 100)), Reply::json(comments_json(200, 50))});
  push_rest_of_report();
  const ToolResult result = call("list_comments", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  const std::vector<std::string> requests = sent();
  // A lower bound, as the reads for the rest of the report also send requests. Only the first four
  // are checked; the assertion protects the indexing below.
  ASSERT_GE(requests.size(), 4U);
  EXPECT_EQ(requests[0], "GET " + k_issue);
  EXPECT_EQ(requests[1], "GET " + k_comments + "&$top=100&$skip=0");
  EXPECT_EQ(requests[2], "GET " + k_comments + "&$top=100&$skip=100");
  EXPECT_EQ(requests[3], "GET " + k_comments + "&$top=100&$skip=200");
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 250U);
  EXPECT_EQ(answer[0]["id"], "4-0");
  // The last of the third page. Together with the first id it shows that the pages were joined in
  // order.
  EXPECT_EQ(answer[249]["id"], "4-249");
}

TEST_F(CommentTools, ListCommentsWritesEachCommentWithItsFiveMembers) {
  // The reply has no `updated` and gives the author's full name before the login. The answer
  // writes null for the one and puts the login first, so its shape does not depend on the reply's.
  yt.push({Reply::json(R"({"idReadable":"ABC-1"})"),
           Reply::json(R"([{"id":"4-1","created":1700000000000,"text":"hi","author":{"fullName":"Ann","login":"ann"}}])")});
  push_rest_of_report();
  const ToolResult result = call("list_comments", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(),
            "[\n  {\n    \"id\": \"4-1\",\n    \"created\": 1700000000000,\n    \"updated\": null,\n    \"text\": \"hi\",\n"
            "    \"author\": {\n      \"login\": \"ann\",\n      \"fullName\": \"Ann\"\n    }\n  }\n]");
}

TEST_F(CommentTools, ListCommentsOfAnIssueWithoutCommentsIsAnEmptyArray) {
  // An empty first page is a valid end, not an error. The issue itself was readable, which sets
  // this case apart from a failed read.
  yt.push({Reply::json(R"({"idReadable":"ABC-1"})"), Reply::json("[]")});
  push_rest_of_report();
  const ToolResult result = call("list_comments", R"({"issue_id":"ABC-1"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), "[]");
}

TEST_F(CommentTools, ListCommentsFailsWhenTheIssueOrItsCommentsCannotBeRead) {
  // Only the issue request has a reply. Its failure is the answer's error, and the message has the
  // issue's URL, not that of the comments.
  yt.push(Reply::json(R"({"error":"Not Found"})", 404));
  ToolResult result = call("list_comments", R"({"issue_id":"ABC-1"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  EXPECT_EQ(result.error().message, "HTTP 404 from " + yt.base_url() + k_issue + ": {\"error\":\"Not Found\"}");

  // Unreadable comments are the answer's error, not "[]": a refused token must be seen as one.
  yt.push({Reply::json(R"({"idReadable":"ABC-1"})"), Reply::json("denied", 401)});
  // The replies for the later reads are still queued, so that these succeed and the comments are
  // the only part that fails.
  push_rest_of_report();
  result = call("list_comments", R"({"issue_id":"ABC-1"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  // The failed page is named with its offset, and the body is passed on although it is not JSON.
  EXPECT_EQ(result.error().message, "HTTP 401 from " + yt.base_url() + k_comments + "&$top=100&$skip=0: denied");
}

TEST_F(CommentTools, UndecodableArgumentsSendNothing) {
  // A number is not turned into text. Both fields of add_comment are required, so a missing text
  // is refused here, while an empty one is accepted and sent.
  expect_undecodable({
      {"add_comment", R"({"issue_id":"ABC-1"})", "missing field `text`"},
      {"add_comment", R"({"issue_id":"ABC-1","text":7})", "invalid type: integer `7`, expected a string"},
      {"list_comments", "{}", "missing field `issue_id`"},
  });
}

TEST_F(CommentTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json add = listed("add_comment");
  EXPECT_EQ(add["description"], "Add a comment to an issue.");
  // Compares the content of the schema; the order of the properties is checked separately below.
  EXPECT_EQ(nlohmann::json::parse(add["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "issue_id": {"type": "string",
                   "description": "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."},
      "text": {"type": "string", "description": "Comment text (Markdown)."}
    },
    "required": ["issue_id", "text"]
  })"));
  EXPECT_EQ(property_names(add), (std::vector<std::string>{"issue_id", "text"}));

  Json list = listed("list_comments");
  EXPECT_EQ(list["description"], "List comments on an issue, including author and timestamps.");
  EXPECT_EQ(list["inputSchema"]["required"], Json::array({"issue_id"}));
}

TEST(CommentToolsLog, SummariesNeverCarryTheText) {
  EXPECT_EQ(log_summary(comments::AddCommentArgs{"ABC-1", "secret words"}), "issue_id=ABC-1 has_text=true");
  // Here the flag tells whether the text is non-empty, as the field is required and thus present
  // in every decoded call.
  EXPECT_EQ(log_summary(comments::AddCommentArgs{"ABC-1", ""}), "issue_id=ABC-1 has_text=false");
  // An issue id is logged as it was given, not in the encoded form of the request.
  EXPECT_EQ(log_summary(comments::ListCommentsArgs{"A B"}), "issue_id=A B");
}

}  // namespace
