// The user tools driven through the server's router against a scripted YouTrack.
#include "vexil_mcp/tools/users.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_fixture.hpp"

namespace {

namespace users = vexil_mcp::tools::users;
using namespace tool_test;
using vexil_mcp::tools::log_summary;

// Shared by all the user requests below, single user and list alike. Further parameters are
// appended after it with "&".
const std::string k_fields = "?fields=id,login,fullName,email,banned";
// The email is null to show that a null text is read as an empty string, as the expected text
// below has it.
const std::string k_user = R"({"id":"1-1","login":"ann","fullName":"Ann","email":null,"banned":true})";
const std::string k_user_text = R"({
  "id": "1-1",
  "login": "ann",
  "fullName": "Ann",
  "email": "",
  "banned": true
})";

using UserTools = ToolFixture;

TEST_F(UserTools, GetCurrentUserAnswersTheTokensOwner) {
  yt.push(Reply::json(k_user));
  // The tool takes no arguments, so the "login" key has no effect: the request goes to /me and not
  // to /ignored.
  const ToolResult result = call("get_current_user", R"({"login":"ignored"})");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  EXPECT_EQ(result.text(), k_user_text);
  EXPECT_EQ(sent(), std::vector<std::string>{"GET /api/users/me" + k_fields});
  // The headers are checked on the recorded request, because sent() shows just the method and the
  // target.
  const auto request = yt.requests().at(0);
  EXPECT_EQ(request.header("Authorization"), "Bearer perm:t");
  EXPECT_EQ(request.header("Accept"), "application/json");
}

TEST_F(UserTools, GetUserEncodesTheLogin) {
  struct Case {
    std::string login;
    std::string segment;
  };
  // Letters, digits and the marks . - _ ~ pass unchanged. A slash must become %2F or it would
  // start a new path segment, and "ü" is encoded byte by byte from its UTF-8 form, C3 BC. An empty
  // login is not refused and leaves an empty segment.
  const std::vector<Case> cases = {
      {"j.doe-1_x~", "j.doe-1_x~"},
      {"a/b", "a%2Fb"},
      {"jürgen", "j%C3%BCrgen"},
      {"", ""},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json(k_user));
    const ToolResult result = call("get_user", Json{{"login", c.login}}.dump());
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), k_user_text);
    // Requests pile up across the rows, so the latest one is the one to compare.
    EXPECT_EQ(sent().back(), "GET /api/users/" + c.segment + k_fields);
  }
}

TEST_F(UserTools, ListUsersSendsTheLimitAndANonEmptyQuery) {
  struct Case {
    std::string arguments;
    std::string query;
  };
  // A missing or null top falls back to 100, but a given 0 is sent as 0. An empty query is
  // dropped, just as if it were absent. In the last row the space becomes %20 and the plus sign
  // %2B, since a bare "+" in a query string is often read as a space.
  const std::vector<Case> cases = {
      {"", "&$top=100"},
      {R"({"top":null,"query":null})", "&$top=100"},
      {R"({"top":0})", "&$top=0"},
      {R"({"top":4294967295,"query":""})", "&$top=4294967295"},
      {R"({"query":"ann smith+x"})", "&$top=100&query=ann%20smith%2Bx"},
  };
  for (const Case& c : cases) {
    yt.push(Reply::json("[]"));
    const ToolResult result = call("list_users", c.arguments);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_EQ(result.text(), "[]");
    EXPECT_EQ(sent().back(), "GET /api/users" + k_fields + c.query) << c.arguments;
  }
}

TEST_F(UserTools, ListUsersKeepsYouTracksOrder) {
  // "zed" comes before "ann", so any sorting by login or by id would swap the two and fail the
  // test.
  yt.push(Reply::json(R"([{"id":"1-2","login":"zed"},{"id":"1-1","login":"ann"}])"));
  const ToolResult result = call("list_users", "{}");
  ASSERT_FALSE(result.is_error()) << result.error().message;
  const Json answer = Json::parse(result.text());
  ASSERT_EQ(answer.size(), 2U);
  // Keys missing from the reply are still written, with empty texts and false, in the fixed order
  // of the record.
  EXPECT_EQ(answer[0].dump(), R"({"id":"1-2","login":"zed","fullName":"","email":"","banned":false})");
  EXPECT_EQ(answer[1]["login"], "ann");
}

TEST_F(UserTools, StatusErrorIsAnInternalErrorWithTheClientText) {
  // The URL in the expected message shows the login that was asked for, which is what identifies
  // the failed lookup.
  yt.push(Reply::json(R"({"error":"Not Found"})", 404));
  const ToolResult result = call("get_user", R"({"login":"nobody"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().code, -32603);
  EXPECT_EQ(result.error().message,
            "HTTP 404 from " + yt.base_url() + "/api/users/nobody" + k_fields + ": {\"error\":\"Not Found\"}");
}

TEST_F(UserTools, UndecodableArgumentsSendNothing) {
  // For top the rows step just outside the unsigned 32-bit range, -1 below and 4294967296 above,
  // and then try a fraction and a numeric string, which is not converted. A null query is accepted
  // elsewhere, but false is a wrong type. Rows with nullopt name no particular message.
  expect_undecodable({
      {"get_user", "", std::nullopt},
      {"get_user", "{}", "missing field `login`"},
      {"get_user", R"({"login":1})", std::nullopt},
      {"list_users", R"({"top":-1})", std::nullopt},
      {"list_users", R"({"top":1.5})", std::nullopt},
      {"list_users", R"({"top":4294967296})", std::nullopt},
      {"list_users", R"({"top":"5"})", std::nullopt},
      {"list_users", R"({"query":false})", std::nullopt},
  });
}

TEST_F(UserTools, DescriptorsCarryTheExactDescriptionsAndSchemas) {
  Json list = listed("list_users");
  EXPECT_EQ(list["description"],
            "List users, optionally filtered by a query string matching login, full name, or email.");
  // Optional arguments show up as a type list including "null" with a null default, and there is
  // no "required" key because both may be left out.
  EXPECT_EQ(nlohmann::json::parse(list["inputSchema"].dump()), nlohmann::json::parse(R"({
    "$schema": "https://json-schema.org/draft/2020-12/schema",
    "type": "object",
    "properties": {
      "query": {"type": ["string", "null"],
                "description": "Query string to filter users (matches login, full name, or email).", "default": null},
      "top": {"type": ["integer", "null"], "format": "uint32", "minimum": 0,
              "description": "Maximum number of users to return (default 100).", "default": null}
    }
  })"));
  // The comparison above ignores key order, so the order of the properties is checked separately.
  EXPECT_EQ(property_names(list), (std::vector<std::string>{"query", "top"}));

  Json me = listed("get_current_user");
  EXPECT_EQ(me["description"], "Get the current authenticated user.");
  EXPECT_EQ(me["inputSchema"].dump(), R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"object"})");

  Json get = listed("get_user");
  EXPECT_EQ(get["description"], "Get a single user by login.");
  // Unlike the members of list_users, login has no default and must be given.
  EXPECT_EQ(get["inputSchema"]["required"], Json::array({"login"}));
  EXPECT_EQ(get["inputSchema"]["properties"]["login"]["description"], "User login to look up.");
}

TEST(UserToolsLog, SummariesShowOnlyGivenValues) {
  EXPECT_EQ(log_summary(users::NoArgs{}), "");
  EXPECT_EQ(log_summary(users::GetUserArgs{"ann"}), "login=ann");
  EXPECT_EQ(log_summary(users::ListUsersArgs{}), "");
  // The log shows an empty query as given, although the request built from it leaves the query
  // out. An absent query would leave no entry.
  EXPECT_EQ(log_summary(users::ListUsersArgs{"", std::nullopt}), "query=");
  EXPECT_EQ(log_summary(users::ListUsersArgs{"ann", 0}), "query=ann top=0");
}

}  // namespace
