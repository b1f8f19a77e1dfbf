// The MCP protocol session: lifecycle, JSON-RPC shapes, errors and ids, independent of a transport.
#include "platform/http_client.hpp"
#include "platform/json_codec.hpp"
#include "platform/mcp/session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace {

using platform::json::Json;
using platform::mcp::ErrorObject;
using platform::mcp::RequestContext;
using platform::mcp::Session;
using platform::mcp::ToolCall;
using platform::mcp::ToolResult;

constexpr std::string_view k_initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})";

// Tools for protocol tests: echo (the arguments as text), fail, throw, and the caller's context.
class FakeHandler : public platform::mcp::Handler {
 public:
  platform::mcp::ServerInfo server_info() const override {
    platform::mcp::ServerInfo info;
    info.tools = true;
    info.name = "fake";
    info.version = "1.0";
    info.instructions = "Use the tools.";
    return info;
  }
  std::vector<platform::mcp::Tool> list_tools() const override {
    // list_tools is const, hence the mutable counter; a test reads it to see how often the session
    // asks.
    ++list_calls;
    auto schema = std::make_shared<const Json>(Json{{"type", "object"}});
    return {{"echo", "Echoes its arguments.", schema}, {"fail", "Fails.", schema}};
  }
  // A ToolResult is either the text of a success or an ErrorObject. Together with the exception
  // from throw, these are the three ways a call can end that the session has to turn into an
  // answer.
  ToolResult call_tool(const ToolCall& call, const RequestContext& context) const override {
    if (call.name == "echo") {
      // A null pointer means the request had no arguments member, which differs from an empty
      // object: that would give {}.
      return call.arguments == nullptr ? std::string("(none)") : platform::json::dump(*call.arguments, false);
    }
    if (call.name == "fail") {
      return ErrorObject{-32603, "HTTP 500 from http://yt.test/api: boom", std::nullopt};
    }
    if (call.name == "throw") {
      throw std::runtime_error("thrown by the handler");
    }
    if (call.name == "cancellable") {
      // Notes whether the session fired the call's token before the call ran.
      const bool cancelled = context.cancel != nullptr && context.cancel->cancelled();
      saw_cancelled += cancelled ? 1 : 0;
      return cancelled ? "cancelled" : "running";
    }
    if (call.name == "whoami") {
      // Both the HTTP parts and the principal may be missing, as they are for a call whose
      // transport passes no context.
      return context.http != nullptr && context.http->principal ? std::to_string(context.http->principal->user_id)
                                                                : std::string("nobody");
    }
    return ErrorObject{-32602, "tool not found", std::nullopt};
  }
  mutable int list_calls = 0;
  mutable std::atomic<int> saw_cancelled{0};
};

class SessionTest : public testing::Test {
 protected:
  // Declared before session, which is built with a reference to it, so it also outlives it.
  FakeHandler handler;
  // This executor runs the task at once on the calling thread, so a tool call's answer is already
  // in sent when handle() returns.
  Session session{handler, [](std::function<void()> task) { task(); }};
  std::vector<std::string> sent;
  Session::Sink sink = [this](std::string message) { sent.push_back(std::move(message)); };

  // The answers to one message (each parsed).
  std::vector<Json> exchange(std::string_view text, RequestContext context = {}) {
    sent.clear();
    // handle() returns how many answers to expect. With the inline executor they have arrived by
    // now, so the two counts must agree.
    const std::size_t expected = session.handle(text, sink, std::move(context));
    EXPECT_EQ(expected, sent.size()) << text;
    std::vector<Json> answers;
    for (const std::string& message : sent) {
      // A message must fit on one line, because a transport may separate messages by newlines.
      EXPECT_EQ(message.find('\n'), std::string::npos);
      answers.push_back(platform::json::Document::parse(message).root());
    }
    return answers;
  }
  Json answer(std::string_view text) {
    std::vector<Json> answers = exchange(text);
    EXPECT_EQ(answers.size(), 1U) << text;
    return answers.empty() ? Json() : answers.front();
  }
  // ASSERT_TRUE leaves only this helper: after a failure the calling test still runs on.
  void initialize() { ASSERT_TRUE(answer(k_initialize).contains("result")); }
};

Json parse(std::string_view text) { return platform::json::Document::parse(text).root(); }

TEST_F(SessionTest, InitializeAnswersTheServerDescription) {
  EXPECT_EQ(session.phase(), Session::Phase::awaiting_initialize);
  EXPECT_EQ(answer(k_initialize), parse(R"({"jsonrpc":"2.0","id":0,"result":{
      "protocolVersion":"2025-11-25","capabilities":{"tools":{}},
      "serverInfo":{"name":"fake","version":"1.0"},"instructions":"Use the tools."}})"));
  EXPECT_EQ(session.phase(), Session::Phase::serving);
  EXPECT_TRUE(exchange(R"({"jsonrpc":"2.0","method":"notifications/initialized"})").empty());
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
}

TEST_F(SessionTest, BeforeInitializeOnlyPingIsServedAndOtherRequestsFailTheHandshake) {
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")["result"], Json::object());
  EXPECT_TRUE(exchange(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})").empty());
  // Neither text that cannot be parsed nor an initialize without params ends the handshake: each
  // gets its error and the client may try again.
  EXPECT_EQ(answer("{oops")["error"]["code"], -32700);
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})")["error"]["code"], -32602);
  EXPECT_EQ(session.phase(), Session::Phase::awaiting_initialize);

  // A request for another method does end it. The client still gets an answer with its id, and
  // failure() keeps the reason for the caller.
  const Json refused = answer(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})");
  EXPECT_EQ(refused["id"], 3);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_EQ(session.phase(), Session::Phase::failed);
  ASSERT_TRUE(session.failure().has_value());
  EXPECT_STREQ(session.failure()->what(), "expected initialize request, but received: tools/list");
  EXPECT_EQ(session.handle(k_initialize, sink), 0U);  // nothing more after a failed handshake
}

TEST_F(SessionTest, UnprintableMethodNamesAreNeutralisedInTheFailure) {
  answer(R"({"jsonrpc":"2.0","id":3,"method":"x\u001b[31m\n"})");
  ASSERT_TRUE(session.failure().has_value());
  // The JSON escapes decode to a raw ESC and newline, which the failure text writes as \x1b and
  // \x0a. A newline is given in hex here, unlike in platform::log::escape, which writes \n.
  EXPECT_STREQ(session.failure()->what(), "expected initialize request, but received: x\\x1b[31m\\x0a");
}

// One message and the answer it should get. message is only a view, so the text it points to has
// to outlive the table.
struct ShapeCase {
  std::string_view message;
  int code;       // 0: no answer
  Json reply_id;  // expected id of the answer
};

TEST_F(SessionTest, MalformedAndOddlyShapedMessages) {
  initialize();
  // Ten thousand bytes of balanced brackets: valid JSON by grammar, yet refused for its depth with
  // the parse error, where the shallow [] gets -32600.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // The code tells how far a message got: -32700 when it cannot be parsed, -32600 when it is no
  // valid request or not allowed now, such as a second initialize, -32601 for an unknown method
  // and -32602 for params the method cannot use. Once the text is parsed, the answer carries the
  // request's id if that is a string or a number, else null. The last five get nothing: two
  // notifications, two responses and a blank line.
  const ShapeCase cases[] = {
      {"not json", -32700, nullptr},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\",\"x\":\"\xff\xfe\"}", -32700, nullptr},  // invalid UTF-8
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", -32700, nullptr},
      {deep, -32700, nullptr},
      {"[]", -32600, nullptr},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", -32600, nullptr},
      {"42", -32600, nullptr},
      {"null", -32600, nullptr},
      {R"("ping")", -32600, nullptr},
      {R"({"id":1,"method":"ping"})", -32600, 1},
      {R"({"jsonrpc":"1.0","id":"a","method":"ping"})", -32600, "a"},
      {R"({"jsonrpc":2.0,"id":"a","method":"ping"})", -32600, "a"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, 1},
      {R"({"jsonrpc":"2.0","id":1})", -32600, 1},
      {R"({"jsonrpc":"2.0"})", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})", -32600, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", -32601, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"prompts/list","params":{}})", -32601, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})", -32600, 1},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call"})", -32602, 5},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":[]})", -32602, 5},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"arguments":{}}})", -32602, 5},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})", -32602, 5},
      {R"({"jsonrpc":"2.0","method":"no/such/notification","params":{"a":1}})", 0, nullptr},
      {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})", 0, nullptr},
      {R"({"jsonrpc":"2.0","id":9,"result":{}})", 0, nullptr},
      {R"({"jsonrpc":"2.0","id":9,"error":{"code":1,"message":"x"}})", 0, nullptr},
      {"   \t", 0, nullptr},
  };
  for (const ShapeCase& c : cases) {
    const std::vector<Json> answers = exchange(c.message);
    const std::string label(c.message.substr(0, 80));
    if (c.code == 0) {
      EXPECT_TRUE(answers.empty()) << label;
      continue;
    }
    ASSERT_EQ(answers.size(), 1U) << label;
    EXPECT_EQ(answers[0]["jsonrpc"], "2.0") << label;
    EXPECT_EQ(answers[0]["id"], c.reply_id) << label;
    EXPECT_EQ(answers[0]["error"]["code"], c.code) << label;
    EXPECT_TRUE(answers[0]["error"]["message"].is_string()) << label;
  }
  // None of these ends the session: after the handshake, errors are answered one by one.
  EXPECT_EQ(session.phase(), Session::Phase::serving);
}

TEST_F(SessionTest, IdsOfEveryKindAreEchoed) {
  initialize();
  // 18446744073709551615 is 2^64-1 and -9223372036854775808 is -2^63, the ends of the unsigned and
  // signed 64-bit ranges.
  for (const char* id : {"0", "-1", "7", "1.5", "1e3", "18446744073709551615", "-9223372036854775808",
                         R"("")", R"("abc")", R"("ünïcødé ☃")", R"("\u0000\n")"}) {
    const std::string ping = fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})", id);
    EXPECT_EQ(answer(ping)["id"], parse(id)) << id;
    const std::string call =
        fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"nope"}}}})", id);
    EXPECT_EQ(answer(call)["id"], parse(id)) << id;
  }
}

TEST_F(SessionTest, ToolsListShowsEveryToolInOnePage) {
  initialize();
  const Json expected = parse(R"({"jsonrpc":"2.0","id":"l","result":{"tools":[
      {"name":"echo","description":"Echoes its arguments.","inputSchema":{"type":"object"}},
      {"name":"fail","description":"Fails.","inputSchema":{"type":"object"}}]}})");
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"l","method":"tools/list"})"), expected);
  // The cursor is ignored and the full list comes back, without a cursor for a next page.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"l","method":"tools/list","params":{"cursor":"x"}})"), expected);
  // Two requests, one call to the handler: the session keeps the list after it has first been
  // built.
  EXPECT_EQ(handler.list_calls, 1);
}

TEST_F(SessionTest, ToolResultsAndToolErrors) {
  initialize();
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":[1]}}})"),
            parse(R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"a\":[1]}"}],
                      "isError":false}})"));
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo"}})")["result"]["content"][0]
                  ["text"],
            "(none)");
  // An ErrorObject becomes the error of the JSON-RPC answer, not a result with isError set.
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"fail"}})"),
            parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"HTTP 500 from http://yt.test/api: boom"}})"));
  // The session catches the exception and sends its what() text with -32603; nothing reaches the
  // caller of handle().
  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"throw"}})")["error"],
            parse(R"({"code":-32603,"message":"thrown by the handler"})"));
}

TEST_F(SessionTest, TheTransportsContextReachesTheTool) {
  initialize();
  auto parts = std::make_shared<platform::mcp::HttpRequestParts>();
  parts->principal = platform::mcp::Principal{42, "client", "scope"};
  RequestContext context;
  context.http = parts;
  const std::vector<Json> answers =
      exchange(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"whoami"}})", context);
  ASSERT_EQ(answers.size(), 1U);
  // The whoami tool gives back the principal's user id, so 42 shows that the context given to
  // handle() was carried through to call_tool().
  EXPECT_EQ(answers[0]["result"]["content"][0]["text"], "42");
}

TEST_F(SessionTest, TheAnsweredVersionIsTheClientsWhenServedElseTheLatest) {
  struct Case {
    std::string_view asked;  // JSON text of protocolVersion
    std::string_view answered;
  };
  // Only an exact match counts as a served version: the trailing space in the last case is enough
  // to get the latest one, just as an older, a future and an empty version do.
  const Case cases[] = {
      {R"("2025-11-25")", "2025-11-25"}, {R"("2025-06-18")", "2025-06-18"}, {R"("2025-03-26")", "2025-03-26"},
      {R"("2024-11-05")", "2025-11-25"}, {R"("2099-01-01")", "2025-11-25"}, {R"("")", "2025-11-25"},
      {R"("2025-06-18 ")", "2025-11-25"},
  };
  for (const Case& c : cases) {
    // A second initialize would be refused, so each case needs its own session.
    FakeHandler own_handler;
    Session fresh(own_handler, [](std::function<void()> task) { task(); });
    std::string sent_text;
    fresh.handle(fmt::format(R"({{"jsonrpc":"2.0","id":0,"method":"initialize","params":{{"protocolVersion":{}}}}})",
                             c.asked),
                 [&](std::string message) { sent_text = std::move(message); });
    EXPECT_EQ(parse(sent_text)["result"]["protocolVersion"], c.answered) << c.asked;
    EXPECT_EQ(fresh.phase(), Session::Phase::serving) << c.asked;
  }
}

TEST_F(SessionTest, AVersionOfTheWrongTypeIsReportedAsSuch) {
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  // An unknown version text is met with the latest version, but a value that is no string, or none
  // at all, is an error.
  const Case cases[] = {
      {R"({"protocolVersion":20250618})", "Invalid params: invalid type: integer `20250618`, expected a string"},
      {R"({"protocolVersion":null})", "Invalid params: invalid type: null, expected a string"},
      {R"({"protocolVersion":["2025-06-18"]})", "Invalid params: invalid type: sequence, expected a string"},
      {R"({})", "Invalid params: missing field `protocolVersion`"},
  };
  for (const Case& c : cases) {
    const Json refused =
        answer(fmt::format(R"({{"jsonrpc":"2.0","id":0,"method":"initialize","params":{}}})", c.params));
    EXPECT_EQ(refused["error"]["code"], -32602) << c.params;
    EXPECT_EQ(refused["error"]["message"], c.message) << c.params;
  }
  // A refused initialize leaves the phase as it was, and that is why one session can take all the
  // cases.
  EXPECT_EQ(session.phase(), Session::Phase::awaiting_initialize);
}

TEST_F(SessionTest, IdsComeBackExactlyAsWritten) {
  initialize();
  // Numbers that a 64-bit integer does not hold would come back rounded if the id were written
  // from its value.
  for (const std::string_view id : {"123456789012345678901234567890", "-123456789012345678901234567890",
                                    "18446744073709551616", "0.1000000000000000055511151231257827", "1E+2",
                                    "12345678901234567890123456789012345678901234567890e-10"}) {
    // The id is written back on several paths: a plain result, a tool's result, a tool's error and
    // an unknown method.
    for (const std::string_view method : {R"("method":"ping")", R"("method":"tools/call","params":{"name":"echo"})",
                                          R"("method":"tools/call","params":{"name":"nope"})",
                                          R"("method":"no/such")"}) {
      sent.clear();
      session.handle(fmt::format(R"({{"jsonrpc":"2.0","id":{},{}}})", id, method), sink);
      ASSERT_EQ(sent.size(), 1U) << id << method;
      // The raw text is searched, since parsing the answer would round the id and hide the loss:
      // 1E+2 must not turn into 100. The comma in the pattern keeps a longer number from matching.
      EXPECT_NE(sent[0].find(fmt::format(R"("id":{},)", id)), std::string::npos) << sent[0];
    }
  }
}

TEST_F(SessionTest, ARepeatedKeyRefusesTheMessage) {
  initialize();
  struct Case {
    std::string_view message;
    int code;
    Json reply_id;
    std::string_view says;
  };
  // Place decides the answer. A repeat at the top level gives -32600, with a null id only when the
  // id itself is repeated. A repeat inside params gives -32602 with the id, even when it sits in
  // an object within an array, as k does, and even when both values are equal.
  const Case cases[] = {
      // Which id or method was meant cannot be told: the whole message is refused.
      {R"({"jsonrpc":"2.0","id":41,"id":42,"method":"ping"})", -32600, nullptr, "duplicate field `id`"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","method":"ping"})", -32600, 1, "duplicate field `method`"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":"x","method":"ping"})", -32600, "x", "duplicate field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":1,"a":2}})", -32602, 2, "duplicate field `a`"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","name":"fail"}})", -32602, 3,
       "duplicate field `name`"},
      {R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"deep":[{"k":1,"k":1}]}})", -32602, 4,
       "duplicate field `k`"},
      // A notification with a repeated key is dropped like any other: nothing is answered.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"a":1,"a":1}})", 0, nullptr, ""},
  };
  for (const Case& c : cases) {
    const std::vector<Json> answers = exchange(c.message);
    if (c.code == 0) {
      EXPECT_TRUE(answers.empty()) << c.message;
      continue;
    }
    ASSERT_EQ(answers.size(), 1U) << c.message;
    EXPECT_EQ(answers[0]["id"], c.reply_id) << c.message;
    EXPECT_EQ(answers[0]["error"]["code"], c.code) << c.message;
    EXPECT_NE(answers[0]["error"]["message"].get<std::string>().find(c.says), std::string::npos) << c.message;
  }
  // Within a tool's arguments the repetition reaches the tool, whose argument decoding refuses it.
  EXPECT_TRUE(answer(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"a":1,"a":2}}})")
                  .contains("result"));
}

TEST_F(SessionTest, HostileShapesAreAnsweredCorrectly) {
  initialize();
  std::string many = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)";
  // A hundred thousand different keys: comparing each with all earlier ones would take about five
  // billion steps, so the search for repeats has to do better for this test to finish quickly.
  for (int i = 0; i < 100'000; ++i) {
    many += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", i, i);
  }
  many += "}}";
  EXPECT_EQ(answer(many), parse(R"({"jsonrpc":"2.0","id":1,"result":{}})"));

  std::string repeated = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{)";
  for (int i = 0; i < 100'000; ++i) {
    repeated += i == 0 ? R"("k":1)" : R"(,"k":1)";
  }
  repeated += "}}";
  EXPECT_EQ(answer(repeated)["error"]["code"], -32602);

  // A parser that recursed once per bracket without a limit could run out of stack here; the depth
  // is refused as a parse error instead.
  const std::string deep = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":)" + std::string(100'000, '[') +
                           std::string(100'000, ']') + "}";
  EXPECT_EQ(answer(deep)["error"]["code"], -32700);
}

// An executor that keeps the tasks until the test runs them.
struct HeldTasks {
  std::deque<std::function<void()>> tasks;
  Session::Executor executor() {
    // The lambda keeps a pointer to this object, so HeldTasks must stay in place and outlive the
    // session that uses it.
    return [this](std::function<void()> task) { tasks.push_back(std::move(task)); };
  }
  void run_first() {
    // The task leaves the queue before it runs, so the queue is consistent even if the task adds
    // another. Calling this with no task held is not allowed, as front() needs an element.
    auto task = std::move(tasks.front());
    tasks.pop_front();
    task();
  }
};

// arguments goes in as JSON text, unescaped, so callers must pass a complete JSON value. The name
// must need no escaping either.
std::string tool_call(int id, std::string_view name, std::string_view arguments = "{}") {
  return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"{}","arguments":{}}}}})",
                     id, name, arguments);
}

TEST(SessionAdmission, CallsBeyondTheLimitsAreRefusedAtOnceAndAdmittedAgainAsCallsEnd) {
  FakeHandler handler;
  HeldTasks held;
  platform::mcp::SessionLimits limits;
  limits.max_calls = 2;
  limits.max_call_bytes = 4096;
  Session session(handler, held.executor(), limits);
  std::vector<Json> answers;
  const Session::Sink sink = [&](std::string message) { answers.push_back(parse(message)); };
  session.handle(k_initialize, sink);
  answers.clear();

  // Held tasks do not run by themselves, so calls 1 and 2 stay under way and fill both places.
  session.handle(tool_call(1, "echo"), sink);
  session.handle(tool_call(2, "echo"), sink);
  session.handle(tool_call(3, "echo"), sink);  // a third call: busy
  session.handle(R"({"jsonrpc":"2.0","id":4,"method":"ping"})", sink);
  // Only the refusal of 3 and the ping's result are here. Both come at once, because neither waits
  // for the executor or needs a place.
  ASSERT_EQ(answers.size(), 2U);
  EXPECT_EQ(answers[0]["id"], 3);
  EXPECT_EQ(answers[0]["error"]["code"], platform::mcp::k_server_busy);
  EXPECT_EQ(answers[1]["id"], 4);
  EXPECT_EQ(session.calls_in_flight(), 2U);

  held.run_first();  // call 1 answers and gives its place up
  EXPECT_EQ(answers.back()["id"], 1);
  session.handle(tool_call(5, "echo"), sink);
  EXPECT_EQ(held.tasks.size(), 2U);

  // An id still under way is refused; the call that has it goes on.
  session.handle(tool_call(2, "echo"), sink);
  EXPECT_EQ(answers.back()["id"], 2);
  // Both places are taken here too, by calls 2 and 5, yet the code is -32600 and not busy: the id
  // is checked before the limits.
  EXPECT_EQ(answers.back()["error"]["code"], -32600);

  // Ends call 2 and leaves only call 5, so the next refusal cannot come from the limit of two
  // calls.
  held.run_first();
  // Within the call limit, a message larger than the bytes left is refused.
  session.handle(tool_call(6, "echo", fmt::format(R"({{"pad":"{}"}})", std::string(5000, 'x'))), sink);
  EXPECT_EQ(answers.back()["id"], 6);
  EXPECT_EQ(answers.back()["error"]["code"], platform::mcp::k_server_busy);
  while (!held.tasks.empty()) {
    held.run_first();
  }
  // Refused calls never took a place, so running the admitted ones brings the count to zero.
  EXPECT_EQ(session.calls_in_flight(), 0U);
}

TEST(SessionCancellation, ACancelledCallSeesItsTokenFiredAndIsNotAnswered) {
  FakeHandler handler;
  HeldTasks held;
  platform::mcp::SessionLimits limits;
  // With one place, a call that failed to give it up would show at once as a refusal of the next.
  limits.max_calls = 1;
  Session session(handler, held.executor(), limits);
  std::vector<Json> answers;
  const Session::Sink sink = [&](std::string message) { answers.push_back(parse(message)); };
  session.handle(k_initialize, sink);
  answers.clear();

  session.handle(tool_call(7, "cancellable"), sink);
  // Cancellations of other ids, of the wrong shape, or before the call: nothing happens.
  for (const std::string_view params : {R"({"requestId":8})", R"({"requestId":"7"})", R"({"requestId":null})",
                                        R"({"reason":"x"})", R"([7])"}) {
    // The string "7" does not match the number 7: an id is compared with its type.
    session.handle(fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{}}})", params),
                   sink);
  }
  session.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"x"}})",
                 sink);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(session.calls_in_flight(), 1U);  // the call keeps its place until it returns
  // The call still runs, sees its token fired and returns cancelled; the session drops that text
  // instead of sending it.
  held.run_first();
  EXPECT_EQ(handler.saw_cancelled, 1);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(session.calls_in_flight(), 0U);

  // Its place is free again, and a call that is not cancelled is answered.
  session.handle(tool_call(8, "cancellable"), sink);
  held.run_first();
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0]["result"]["content"][0]["text"], "running");

  // Cancelling after the answer has gone out changes nothing.
  session.handle(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":8}})", sink);
  EXPECT_EQ(answers.size(), 1U);

  // Shutting down cancels every call under way.
  session.handle(tool_call(9, "cancellable"), sink);
  session.cancel_all();
  held.run_first();
  EXPECT_EQ(handler.saw_cancelled, 2);
  EXPECT_EQ(answers.size(), 1U);
}

TEST(SessionConcurrency, CallsRunOnTheExecutorAndAnswersMatchTheirIds) {
  // Each call waits until all four are under way, so they can only finish if the session gave them
  // to the executor side by side; the answers then arrive in whatever order the threads finish.
  class Gathering : public FakeHandler {
   public:
    ToolResult call_tool(const ToolCall& call, const RequestContext& context) const override {
      std::unique_lock lock(m_mutex);
      ++m_started;
      m_all_started.notify_all();
      // Waiting releases the mutex, which lets the other calls come in and count themselves. The
      // ten seconds keep a failing run from hanging.
      m_met = m_all_started.wait_for(lock, std::chrono::seconds(10), [this] { return m_started == 4; });
      // Name and id come from different sources, the call and the context, so a mix-up of either
      // shows in the text.
      return "answer to " + call.name + " " + platform::json::dump(context.id, false);
    }
    bool met() const {
      std::lock_guard lock(m_mutex);
      return m_met;
    }

   private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_all_started;
    mutable int m_started = 0;
    mutable bool m_met = true;
  };
  const Gathering handler;
  std::vector<std::thread> threads;
  Session session(handler, [&threads](std::function<void()> task) { threads.emplace_back(std::move(task)); });
  std::mutex mutex;
  std::vector<Json> answers;
  const Session::Sink sink = [&](std::string message) {
    // The sink runs on the call threads, so several answers can arrive at the same moment.
    std::lock_guard lock(mutex);
    answers.push_back(platform::json::Document::parse(message).root());
  };
  session.handle(k_initialize, sink);
  for (int id = 1; id <= 4; ++id) {
    session.handle(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"t{}"}}}})", id, id),
                   sink);
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_TRUE(handler.met()) << "the calls did not run side by side";
  ASSERT_EQ(answers.size(), 5U);
  std::set<int> ids;
  // Index 0 holds the answer to initialize, which was sent before any call started.
  for (std::size_t i = 1; i < answers.size(); ++i) {
    const int id = answers[i]["id"].get<int>();
    ids.insert(id);
    EXPECT_EQ(answers[i]["result"]["content"][0]["text"], fmt::format("answer to t{} {}", id, id));
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4}));
}

}  // namespace
