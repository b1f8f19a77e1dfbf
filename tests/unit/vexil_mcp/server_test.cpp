// The server handler: identity, router errors, the tool-call wrapper's failure mapping and its log.
#include "platform/json_codec.hpp"
#include "vexil_mcp/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "log_capture.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace st {

// issue_id is a plain string, so a call without it fails to decode with "missing field
// `issue_id`". description is optional, and its absence reaches the tool as nullopt.
struct IssueArgs {
  std::string issue_id;
  std::optional<std::string> description;
};

struct NoArgs {};

}  // namespace st

// The specialisation must come before test_router, whose add<st::IssueArgs> needs it. The logged
// policy in each field decides what the call log shows: issue_id is written with its value, as in
// issue_id=ABC-1, while description is reduced to has_description=true, so its text stays out of
// the log.
template <>
struct platform::json::Descriptor<st::IssueArgs> {
  using R = st::IssueArgs;
  static constexpr std::string_view name = "IssueArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value, "Issue ID."),
                 vexil_mcp::tools::arg("description", &R::description,
                                       vexil_mcp::tools::logged::presence("has_description"), "Text.")};
};

// With an empty field tuple there is nothing to require, which is what lets list_things accept
// absent, empty and null arguments alike.
template <>
struct platform::json::Descriptor<st::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

namespace {

using platform::json::Json;
using platform::mcp::ErrorObject;
using platform::mcp::RequestContext;
using platform::mcp::ToolCall;
using test_support::LogCapture;
using testing::HasSubstr;
using vexil_mcp::ErrorData;
using vexil_mcp::ToolResult;
using vexil_mcp::server::Client;
using vexil_mcp::server::ClientHandle;
using vexil_mcp::server::ClientSource;
using vexil_mcp::server::VexilMcpServer;

// The text starts with "HTTP 401 from ", the prefix that is_unauthorized matches. That prefix is
// what sends a failure down the refused-token path, so changing the start of this string would
// make the retry tests exercise an ordinary failure instead.
const std::string k_refused = "HTTP 401 from http://yt.test/api/issues/A-1: {\"error\":\"Unauthorized\"}";

// A per-user source whose answers a test scripts.
class FakeSource : public vexil_mcp::server::PerUserSource {
 public:
  // The id is recorded before the outcome is chosen, so a test can check which user was looked up
  // even when resolution fails. A scripted resolve_error takes precedence over the first client.
  std::variant<ClientHandle, ErrorData> client_for_user(std::int64_t user_id) const override {
    seen_user = user_id;
    if (resolve_error) {
      return *resolve_error;
    }
    return first;
  }
  // Ignores the user id and hands back the scripted outcome: a new client to retry with, an error
  // to answer with, or NoRetry, which is the default. The counter lets a test bound how often it
  // is asked.
  vexil_mcp::server::Reauth reauth(std::int64_t) const override {
    ++reauth_calls;
    return reauth_result;
  }
  std::optional<ErrorData> scope_diagnosis(std::int64_t) const override { return diagnosis; }

  // The two clients differ in base URL, so the URLs collected by Bodies tell which of them a run
  // was given.
  ClientHandle first = std::make_shared<const Client>("http://first.test", "t1");
  ClientHandle second = std::make_shared<const Client>("http://second.test", "t2");
  std::optional<ErrorData> resolve_error;
  vexil_mcp::server::Reauth reauth_result = vexil_mcp::server::NoRetry{};
  std::optional<ErrorData> diagnosis;
  // Mutable because the overridden methods are const yet have to record their calls.
  mutable std::int64_t seen_user = 0;
  mutable int reauth_calls = 0;
};

// Tools whose bodies do what the test needs; they record the clients they ran with.
struct Bodies {
  // Counts the runs of get_thing only, since the other two tools do not go through next(). A test
  // that reuses the fixture for several scenarios has to reset it, because it also selects the
  // next answer.
  std::atomic<int> runs{0};
  std::vector<std::string> base_urls;
  std::mutex mutex;
  // Answers per run, in order; the last repeats.
  std::vector<ToolResult> answers{ToolResult("ok")};

  // Takes the answer at the index of the current run, clamped to the last one. With two answers,
  // runs 0, 1 and 2 give answers 0, 1 and 1, and with a single answer a retry sees the same result
  // again. answers must hold at least one element, because size() - 1 would wrap around on an
  // empty vector. The lock keeps the recorded URL and the run number in step.
  ToolResult next(const Client& client) {
    std::lock_guard lock(mutex);
    base_urls.push_back(client.base_url());
    const int run = runs++;
    return answers[std::min<std::size_t>(static_cast<std::size_t>(run), answers.size() - 1)];
  }
};

// The get_thing body captures bodies by reference, so the Bodies object must outlive the router
// and the server that takes it over.
vexil_mcp::tools::Router test_router(Bodies& bodies) {
  vexil_mcp::tools::Router router;
  router.add<st::IssueArgs>("get_thing", "Gets a thing.", [&bodies](const Client& client, st::IssueArgs args) -> ToolResult {
    ToolResult answer = bodies.next(client);
    // The scripted text "ok" is a marker that is swapped for JSON carrying the decoded issue_id,
    // which lets a test see that the arguments reached the body. Errors and other texts are
    // returned as scripted.
    if (!answer.is_error() && answer.text() == "ok") {
      return vexil_mcp::tools::util::json(Json{{"ok", true}, {"issue_id", args.issue_id}});
    }
    return answer;
  });
  router.add<st::NoArgs>("list_things", "Lists things.",
                         [](const Client&, st::NoArgs) -> ToolResult { return vexil_mcp::tools::util::json(Json::array()); });
  // Throws instead of returning an error, to reach the path where an exception escapes from a tool
  // body.
  router.add<st::NoArgs>("explode", "Throws.", [](const Client&, st::NoArgs) -> ToolResult {
    throw platform::Error("decode response from http://yt.test/api/x: invalid type: null, expected a string");
  });
  return router;
}

// call.arguments points into the parsed document, so the document has to live as long as the call.
// Holding it by shared pointer also keeps that address stable when this struct is moved or copied.
struct CallArgs {
  std::shared_ptr<platform::json::Document> document;
  ToolCall call;
};

// Wraps the text in an outer object and points the call at the inner member: {"issue_id": 3} is
// parsed as {"arguments":{"issue_id": 3}}. The lookup therefore finds its key whenever the text
// parses. An empty string leaves call.arguments untouched, which stands for a request that carries
// no arguments; the text "null" is different, as it gives a JSON null.
CallArgs call_of(std::string name, std::string_view arguments = {}) {
  CallArgs out;
  out.call.name = std::move(name);
  if (!arguments.empty()) {
    out.document = std::make_shared<platform::json::Document>(
        platform::json::Document::parse("{\"arguments\":" + std::string(arguments) + "}"));
    out.call.arguments = &*out.document->root().find("arguments");
    out.call.document = out.document;
  }
  return out;
}

// The principal sits in the HTTP parts, the place principal_user_id reads it from. Only the user
// id varies between tests.
RequestContext with_principal(std::int64_t user_id) {
  auto parts = std::make_shared<platform::mcp::HttpRequestParts>();
  parts->method = "POST";
  parts->target = "/mcp";
  parts->principal = platform::mcp::Principal{user_id, "client-1", "mcp"};
  RequestContext context;
  context.http = parts;
  return context;
}

class SingleServer : public testing::Test {
 protected:
  // Declared before server so that it is constructed first and destroyed last; the router inside
  // server refers to it.
  Bodies bodies;
  VexilMcpServer server{ClientSource::single(std::make_shared<const Client>("http://yt.test", "perm:x")),
                        test_router(bodies)};

  ToolResult call(std::string name, std::string_view arguments = {}) {
    // The local keeps the parsed document alive until call_tool has returned.
    const CallArgs c = call_of(std::move(name), arguments);
    return server.call_tool(c.call, RequestContext{});
  }
};

TEST(VexilMcpServerInfo, AnnouncesOnlyToolsWithFixedIdentity) {
  const VexilMcpServer server(vexil_mcp::config::Config::create("https://yt.example.com/", "perm:x"));
  const platform::mcp::ServerInfo info = server.get_info();
  EXPECT_EQ(info.protocol_version, "2025-11-25");
  EXPECT_TRUE(info.tools);
  EXPECT_EQ(info.name, "vexil-mcp");
  EXPECT_EQ(info.version, "0.2.2");
  ASSERT_TRUE(info.instructions.has_value());
  // The exact length, together with the checked start and end, also catches an edit in the middle
  // of the text that changes its size.
  EXPECT_EQ(info.instructions->size(), 400U);
  EXPECT_TRUE(info.instructions->starts_with("YouTrack MCP server. Tools to search and manage issues"));
  EXPECT_TRUE(info.instructions->ends_with("Configured via YOUTRACK_BASE_URL and YOUTRACK_TOKEN."));
}

TEST(VexilMcpServerRouter, RegisteredToolsAreKnownToolNamesAndListedSorted) {
  const vexil_mcp::tools::Router router = VexilMcpServer::tool_router();
  const std::vector<platform::mcp::Tool> listed = router.list();
  // The strict comparison rules out duplicate names as well as wrong order. Starting at 1 keeps
  // the loop valid for an empty or one-element list.
  for (std::size_t i = 1; i < listed.size(); ++i) {
    EXPECT_LT(listed[i - 1].name, listed[i].name);
  }
  for (const platform::mcp::Tool& tool : listed) {
    // Must be an ASSERT, since the next check dereferences the schema.
    ASSERT_NE(tool.input_schema, nullptr) << tool.name;
    EXPECT_EQ((*tool.input_schema)["type"], "object") << tool.name;
  }
}

TEST_F(SingleServer, ListsSortedAndLooksUpByExactName) {
  const std::vector<platform::mcp::Tool> tools = server.list_tools();
  ASSERT_EQ(tools.size(), 3U);
  EXPECT_EQ(tools[0].name, "explode");
  EXPECT_EQ(tools[1].name, "get_thing");
  EXPECT_EQ(tools[2].name, "list_things");

  const std::optional<platform::mcp::Tool> tool = server.get_tool("get_thing");
  ASSERT_TRUE(tool.has_value());
  EXPECT_EQ(tool->description, tools[1].description);
  EXPECT_EQ(tool->input_schema, tools[1].input_schema);
  // The lookup is case-sensitive, so a name that differs only in capitals is not found.
  EXPECT_FALSE(server.get_tool("Get_Thing").has_value());
}

// These failures are answered before a tool body runs and before anything is logged. Both are
// checked at the end, over all the calls made here, with the log captured at debug level.
TEST_F(SingleServer, UnknownToolAndUndecodableArgumentsNeverReachTheWrapper) {
  const LogCapture log("vexil_mcp=debug");
  for (const char* name : {"nope", "GET_THING", ""}) {
    const ToolResult result = call(name, R"({"issue_id": "A-1"})");
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error(), (ErrorObject{-32602, "tool not found", std::nullopt}));
  }
  // A call with no arguments at all is reported through the first missing required field, with the
  // same code as an unknown tool but a different message.
  const ToolResult missing = call("get_thing");
  ASSERT_TRUE(missing.is_error());
  EXPECT_EQ(missing.error(),
            (ErrorObject{-32602, "failed to deserialize parameters: missing field `issue_id`", std::nullopt}));
  const ToolResult mistyped = call("get_thing", R"({"issue_id": 3})");
  ASSERT_TRUE(mistyped.is_error());
  EXPECT_EQ(mistyped.error().message, "failed to deserialize parameters: invalid type: integer `3`, expected a string");

  EXPECT_EQ(bodies.runs, 0);
  EXPECT_TRUE(log.lines().empty()) << log.text();
}

TEST_F(SingleServer, SuccessIsPrettyJsonAndIsLoggedWithSummaryAndUser) {
  const LogCapture log("vexil_mcp=debug");
  // The undeclared member "x" is ignored instead of failing the call. The description is given a
  // recognisable text so that its absence from the log can be checked below.
  const ToolResult result = call("get_thing", R"({"issue_id": "ABC-1", "description": "secret words", "x": 1})");
  ASSERT_FALSE(result.is_error());
  EXPECT_EQ(result.text(), "{\n  \"ok\": true,\n  \"issue_id\": \"ABC-1\"\n}");

  const std::string text = log.text();
  // Without a per-user source the span carries the fixed label "single" in place of a user id.
  EXPECT_THAT(text, HasSubstr("tool{name=get_thing user=single}: resolved single stdio client"));
  EXPECT_THAT(text, HasSubstr("tool{name=get_thing user=single}: tool call started args=issue_id=ABC-1 "
                              "has_description=true\n"));
  EXPECT_THAT(text, HasSubstr("tool{name=get_thing user=single}: tool call succeeded elapsed_ms="));
  EXPECT_THAT(text, testing::Not(HasSubstr("secret words")));
}

TEST_F(SingleServer, ToolsWithoutArgumentsAcceptAbsentOrEmptyArguments) {
  // The three forms are no arguments member, an empty object and an explicit JSON null.
  for (std::string_view arguments : {std::string_view{}, std::string_view{"{}"}, std::string_view{"null"}}) {
    const ToolResult result = call("list_things", arguments);
    ASSERT_FALSE(result.is_error()) << arguments;
    EXPECT_EQ(result.text(), "[]");
  }
}

// With a single client there is nothing to reauthenticate: the body runs once, the refusal is
// returned unchanged, and the log gives the reason along with one failure line.
TEST_F(SingleServer, RefusedTokenIsNotRetriedInStdioMode) {
  const LogCapture log("vexil_mcp=debug");
  bodies.answers = {vexil_mcp::error::internal_error(k_refused)};
  const ToolResult result = call("get_thing", R"({"issue_id": "A-1"})");
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error(), (ErrorObject{-32603, k_refused, std::nullopt}));
  EXPECT_EQ(bodies.runs, 1);
  EXPECT_EQ(log.count("stdio client has no Hub token to refresh; not retrying"), 1U);
  EXPECT_EQ(log.count("tool call failed"), 1U);
}

TEST_F(SingleServer, BodyErrorsPassThroughAndEscapingExceptionsBecomeInternalErrors) {
  const LogCapture log("vexil_mcp=debug");
  // An error returned by the body keeps its own code, here -32602, and its message.
  bodies.answers = {vexil_mcp::error::invalid_params("top must be at least 1")};
  const ToolResult invalid = call("get_thing", R"({"issue_id": "A-1"})");
  ASSERT_TRUE(invalid.is_error());
  EXPECT_EQ(invalid.error(), (ErrorObject{-32602, "top must be at least 1", std::nullopt}));
  EXPECT_THAT(log.text(), HasSubstr("tool call failed elapsed_ms="));
  // The error is the last field on the line, hence the newline in the expected text.
  EXPECT_THAT(log.text(), HasSubstr(" error=top must be at least 1\n"));

  // The exception's message becomes the error message word for word, under the internal error code
  // -32603.
  const ToolResult thrown = call("explode");
  ASSERT_TRUE(thrown.is_error());
  EXPECT_EQ(thrown.error(), (ErrorObject{-32603,
                                         "decode response from http://yt.test/api/x: invalid type: null, expected a "
                                         "string",
                                         std::nullopt}));
}

TEST(ToolCallLog, ControlCharactersInLoggedValuesCannotForgeLines) {
  Bodies bodies;
  const VexilMcpServer server(ClientSource::single(std::make_shared<const Client>("http://yt.test", "t")),
                              test_router(bodies));
  const LogCapture log("vexil_mcp=debug");
  // In the raw string \n is two characters, which the JSON parser turns into a real line break
  // inside issue_id. Written out as it is, that value would start a new log line looking like a
  // genuine entry. The log has to show it as a backslash and an n, which the last check looks for.
  const CallArgs c = call_of("get_thing", R"({"issue_id": "A-1\n2024-01-01T00:00:00Z  INFO forged"})");
  server.call_tool(c.call, RequestContext{});
  for (const std::string& line : log.lines()) {
    EXPECT_FALSE(line.starts_with("2024-01-01")) << line;
  }
  EXPECT_THAT(log.text(), HasSubstr("args=issue_id=A-1\\n2024"));
}

class PerUserServer : public testing::Test {
 protected:
  Bodies bodies;
  // The test keeps its own handle to the source, so it can script answers after the server has
  // been built.
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  VexilMcpServer server{ClientSource::per_user(source), test_router(bodies)};

  ToolResult call(const RequestContext& context) {
    const CallArgs c = call_of("get_thing", R"({"issue_id": "A-1"})");
    return server.call_tool(c.call, context);
  }
};

// Covers both ways a principal can be absent: a context with no HTTP parts, and HTTP parts without
// a principal. The log span has no user field, because no user is known at that point.
TEST_F(PerUserServer, WithoutPrincipalTheCallIsAnInvalidRequest) {
  const LogCapture log("vexil_mcp=debug");
  const ToolResult result = call(RequestContext{});
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error(), (ErrorObject{-32600, "no authenticated principal on the request", std::nullopt}));
  EXPECT_EQ(log.count("WARN tool{name=get_thing}: no authenticated principal on the request"), 1U) << log.text();
  EXPECT_EQ(log.count("tool call"), 0U);
  EXPECT_EQ(bodies.runs, 0);

  auto no_principal = std::make_shared<platform::mcp::HttpRequestParts>();
  RequestContext context;
  context.http = no_principal;
  EXPECT_EQ(call(context).error().code, -32600);
}

// When no client can be found, the error is returned before the call counts as started, so neither
// a start nor a failure event appears. The id from the principal must still have reached the
// source.
TEST_F(PerUserServer, ResolutionFailureAnswersAtOnceWithoutCallEvents) {
  const LogCapture log("vexil_mcp=debug");
  source->resolve_error = vexil_mcp::error::internal_error(std::string("resolving user client: database is locked"));
  const ToolResult result = call(with_principal(42));
  ASSERT_TRUE(result.is_error());
  EXPECT_EQ(result.error().message, "resolving user client: database is locked");
  EXPECT_EQ(source->seen_user, 42);
  EXPECT_EQ(log.count("tool call"), 0U);
}

TEST_F(PerUserServer, RefusedTokenIsRetriedOnceWithTheNewClient) {
  const LogCapture log("vexil_mcp=debug");
  // Run 0 uses the first client and gets the refusal, reauth supplies the second client, and run 1
  // gets "ok". The two runs form one logged call, so there is a single start event and a single
  // success event.
  bodies.answers = {vexil_mcp::error::internal_error(k_refused), ToolResult("ok")};
  source->reauth_result = source->second;
  const ToolResult result = call(with_principal(42));
  ASSERT_FALSE(result.is_error());
  EXPECT_EQ(bodies.base_urls, (std::vector<std::string>{"http://first.test", "http://second.test"}));
  EXPECT_EQ(log.count("tool{name=get_thing user=42}: tool call started"), 1U) << log.text();
  EXPECT_EQ(log.count("tool call succeeded"), 1U);
}

// One scripted scenario: answers, reauth and diagnosis are loaded into the fakes, while runs and
// expected are what the call must produce.
struct RetryCase {
  const char* name;
  std::vector<ToolResult> answers;
  vexil_mcp::server::Reauth reauth;
  std::optional<ErrorData> diagnosis;
  int runs;
  ErrorObject expected;
};

TEST_F(PerUserServer, FailureMappingAfterARefusedToken) {
  const ErrorData refused = vexil_mcp::error::internal_error(k_refused);
  const ErrorData hub{-32603, "Your YouTrack session has expired. Sign in again at https://mcp.test/authorize to reconnect.",
                      std::nullopt};
  const ErrorData scope{-32603, "YouTrack rejected this server's token because the Hub scope is missing ...",
                        std::nullopt};
  const ErrorData other{-32603, "HTTP 500 from http://yt.test/api: boom", std::nullopt};
  // A diagnosis replaces only an outcome that is still a refusal. An error from reauth itself is
  // returned without a second run, even when a diagnosis is available, and a retry that fails for
  // another reason keeps its own error. In rows with one answer and a new client, the clamp in
  // Bodies::next makes the retry fail with the same refusal.
  const RetryCase cases[] = {
      {"retry refused again, no diagnosis", {refused}, source->second, std::nullopt, 2, refused},
      {"retry refused again, audience lacks the service", {refused}, source->second, scope, 2, scope},
      {"forced refresh fails with a Hub error", {refused}, hub, scope, 1, hub},
      {"no retry, no diagnosis", {refused}, vexil_mcp::server::NoRetry{}, std::nullopt, 1, refused},
      {"no retry, diagnosis replaces the refusal", {refused}, vexil_mcp::server::NoRetry{}, scope, 1, scope},
      {"retry fails otherwise: the retry's error stands", {refused, other}, source->second, scope, 2, other},
      {"not a refusal: no reauthentication", {other}, source->second, scope, 1, other},
  };
  // The rows share one server, so the run and reauth counters must be reset for each of them.
  // Without resetting runs, a later row would start past its first answer.
  for (const RetryCase& c : cases) {
    bodies.runs = 0;
    bodies.answers = c.answers;
    source->reauth_calls = 0;
    source->reauth_result = c.reauth;
    source->diagnosis = c.diagnosis;
    const ToolResult result = call(with_principal(7));
    ASSERT_TRUE(result.is_error()) << c.name;
    EXPECT_EQ(result.error(), c.expected) << c.name;
    EXPECT_EQ(bodies.runs, c.runs) << c.name;
    // An upper bound, as the rows include both refusals and a failure that is no refusal. It rules
    // out a second reauthentication after the retry is refused too.
    EXPECT_LE(source->reauth_calls, 1) << c.name;
  }
}

TEST(IsUnauthorized, NeedsTheExactPrefix) {
  // The prefix includes the space after "from", so the same text without it does not match, nor
  // does a longer number such as 4010. It must open the message and match in case.
  const std::pair<std::string_view, bool> cases[] = {
      {"HTTP 401 from https://yt.test/api: x", true},
      {"HTTP 401 from ", true},
      {"HTTP 401 from", false},
      {"list link types: HTTP 401 from https://yt.test", false},
      {"HTTP 4010 from x", false},
      {"http 401 from x", false},
  };
  for (const auto& [message, expected] : cases) {
    // The code passed is -32602, not the internal error code, which shows that the message alone
    // decides.
    EXPECT_EQ(vexil_mcp::error::is_unauthorized(ErrorData{-32602, std::string(message), std::nullopt}), expected)
        << message;
  }
}

TEST(PrincipalUserId, FoundOnlyInTheHttpPartsOfTheContext) {
  EXPECT_FALSE(vexil_mcp::server::principal_user_id(RequestContext{}).has_value());
  // A negative id comes back unchanged, so the sign is not used to mean "no user".
  EXPECT_EQ(vexil_mcp::server::principal_user_id(with_principal(-3)), -3);
}

}  // namespace
