// The newline-delimited stdio transport, driven over pipes.
#include "platform/http_client.hpp"
#include "platform/json_codec.hpp"
#include "platform/mcp/stdio.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "pipes.hpp"
#include "platform/mcp/protocol.hpp"
#include "platform/mcp/session.hpp"

namespace {

using platform::json::Json;
using platform::mcp::InitializeError;
using platform::mcp::StdioOptions;
using platform::mcp::StdioServer;
using test_pipes::k_initialize_line;
using test_pipes::Pipe;

// "echo" answers its arguments; "slow" sleeps arguments.ms and answers arguments.size bytes and its id.
class Handler : public platform::mcp::Handler {
 public:
  platform::mcp::ServerInfo server_info() const override {
    platform::mcp::ServerInfo info;
    info.tools = true;
    info.name = "fake";
    info.version = "1";
    return info;
  }
  std::vector<platform::mcp::Tool> list_tools() const override { return {}; }
  platform::mcp::ToolResult call_tool(const platform::mcp::ToolCall& call,
                                      const platform::mcp::RequestContext& context) const override {
    if (call.name == "hang") {
      // Waits, as a request to a server that does not answer would, until its own time limit
      // (arguments.ms) or until it is cancelled.
      const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds((*call.arguments)["ms"].get<int>());
      while (std::chrono::steady_clock::now() < limit) {
        if (context.cancel != nullptr && context.cancel->cancelled()) {
          ++cancelled;
          return std::string("cancelled");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return std::string("timed out");
    }
    if (call.name == "count") {
      // Sleeps arguments.ms, noting how many such calls run at once.
      const int now = ++counting;
      for (int most = most_counting.load(); now > most && !most_counting.compare_exchange_weak(most, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds((*call.arguments)["ms"].get<int>()));
      --counting;
      return std::string("counted");
    }
    if (call.name == "slow") {
      std::this_thread::sleep_for(std::chrono::milliseconds((*call.arguments)["ms"].get<int>()));
      const auto size = call.arguments->value("size", std::size_t{0});
      return std::string(size, 'x') + platform::json::dump(context.id, false);
    }
    return call.arguments == nullptr ? std::string() : platform::json::dump(*call.arguments, false);
  }
  mutable std::atomic<int> cancelled{0};
  mutable std::atomic<int> counting{0};
  mutable std::atomic<int> most_counting{0};
};

std::string hang_call(int id, int ms) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"hang","arguments":{{"ms":{}}}}}}})" "\n",
      id, ms);
}

std::string cancel(int id) {
  return fmt::format(R"({{"jsonrpc":"2.0","method":"notifications/cancelled","params":{{"requestId":{}}}}})" "\n",
                     id);
}

// A line calling "slow" for `ms` milliseconds with an answer of `size` bytes and its id.
std::string slow_call(int id, int ms, std::size_t size = 0) {
  return fmt::format(
      R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"slow","arguments":{{"ms":{},"size":{}}}}}}})"
      "\n",
      id, ms, size);
}

// `count` such lines with the ids 1 to count.
std::string slow_calls(int count, int ms) {
  std::string lines;
  for (int id = 1; id <= count; ++id) {
    lines += slow_call(id, ms);
  }
  return lines;
}

std::string ping(int id) { return fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"ping"}})" "\n", id); }

Json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line.has_value());
  return line ? platform::json::Document::parse(*line).root() : Json();
}

class StdioTest : public testing::Test {
 protected:
  Handler handler;
  Pipe in;
  Pipe out;

  StdioOptions options() const {
    StdioOptions o;
    o.input_fd = in.read_end();
    o.output_fd = out.write_end();
    return o;
  }

  // Initializes a server just started and reads its answer.
  void handshake(StdioServer& server) {
    in.write(k_initialize_line);
    server.wait_initialized();
    parse(out.read_line());
  }
};

TEST_F(StdioTest, EndOfInputBeforeInitializeFailsTheHandshake) {
  {
    StdioServer server(handler, options());
    in.close_write();
    try {
      server.wait_initialized();
      FAIL() << "the handshake succeeded";
    } catch (const InitializeError& e) {
      EXPECT_EQ(e.kind(), InitializeError::Kind::connection_closed);
      EXPECT_EQ(e.context(), "initialize request");
      EXPECT_STREQ(e.what(), "connection closed: initialize request");
    }
  }
  out.close_write();
  EXPECT_EQ(out.read_rest(), "");  // nothing but protocol messages, and there were none
}

TEST_F(StdioTest, AFirstRequestOtherThanInitializeFailsTheHandshake) {
  StdioServer server(handler, options());
  in.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/list\"}\n");
  EXPECT_THROW(
      {
        try {
          server.wait_initialized();
        } catch (const InitializeError& e) {
          EXPECT_EQ(e.kind(), InitializeError::Kind::expected_initialize_request);
          EXPECT_STREQ(e.what(), "expected initialize request, but received: tools/list");
          throw;
        }
      },
      InitializeError);
  const Json answer = parse(out.read_line());
  EXPECT_EQ(answer["id"], 1);
  EXPECT_EQ(answer["error"]["code"], -32600);
}

TEST_F(StdioTest, ServesUntilEndOfInputAndFinishesCallsInFlight) {
  StdioServer server(handler, options());
  in.write(k_initialize_line);
  server.wait_initialized();
  in.write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  in.write(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"slow","arguments":{"ms":100}}})"
           "\n");
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
  out.close_write();
  EXPECT_EQ(parse(out.read_line())["result"]["protocolVersion"], "2025-11-25");
  const Json call = parse(out.read_line());
  EXPECT_EQ(call["id"], 7);
  EXPECT_FALSE(call["result"]["isError"].get<bool>());
  EXPECT_EQ(out.read_line(), std::nullopt);
}

TEST_F(StdioTest, LineFramingCrLfBlankLinesSplitWritesAndAFinalLineWithoutNewline) {
  StdioServer server(handler, options());
  handshake(server);
  in.write("\n\r\n{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\r\n");
  EXPECT_EQ(parse(out.read_line())["id"], 1);
  in.write("{\"jsonrpc\":\"2.0\",");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  in.write("\"id\":2,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}");
  EXPECT_EQ(parse(out.read_line())["id"], 2);
  in.close_write();
  EXPECT_EQ(parse(out.read_line())["id"], 3);
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
}

TEST_F(StdioTest, OversizedLinesAreRefusedAndServingGoesOn) {
  StdioOptions o = options();
  o.max_message_bytes = 1024;
  StdioServer server(handler, o);
  handshake(server);

  const std::string arguments = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"a":")";
  const std::string limit_line = arguments + std::string(1024 - arguments.size() - 4, 'a') + "\"}}}";
  ASSERT_EQ(limit_line.size(), 1024U);
  in.write(limit_line + "\n");
  EXPECT_EQ(parse(out.read_line())["id"], 1);
  in.write(arguments + std::string(1024 - arguments.size() - 3, 'a') + "\"}}}\n");  // one byte more
  EXPECT_EQ(parse(out.read_line())["error"]["code"], -32600);
  // Far larger than the limit, sent in pieces, before and after other messages.
  in.write(arguments);
  for (int i = 0; i < 40; ++i) {
    in.write(std::string(4096, 'b'));
  }
  in.write("\"}}}\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\n");
  const Json refused = parse(out.read_line());
  EXPECT_EQ(refused["id"], nullptr);
  EXPECT_EQ(refused["error"]["code"], -32600);
  EXPECT_EQ(refused["error"]["message"], "Invalid Request: message larger than 1024 bytes");
  EXPECT_EQ(parse(out.read_line())["id"], 2);
}

TEST_F(StdioTest, ConcurrentCallsAnswerWholeLinesMatchedById) {
  StdioOptions o = options();
  o.workers = 6;
  StdioServer server(handler, o);
  handshake(server);
  std::string burst;
  for (int id = 1; id <= 6; ++id) {
    burst += slow_call(id, 40 * (7 - id), 300000);
  }
  in.write(burst);
  std::set<int> ids;
  int first = 0;
  for (int i = 0; i < 6; ++i) {
    const std::optional<std::string> line = out.read_line();
    ASSERT_TRUE(line.has_value());
    const Json answer = platform::json::Document::parse(*line).root();  // a torn line would not parse
    const int id = answer["id"].get<int>();
    first = first == 0 ? id : first;
    ids.insert(id);
    const std::string& text = answer["result"]["content"][0]["text"].get_ref<const std::string&>();
    EXPECT_EQ(text.size(), 300'001U);
    EXPECT_EQ(text.find_first_not_of('x'), 300'000U);
    EXPECT_EQ(text.back(), static_cast<char>('0' + id));
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4, 5, 6}));
  // Run one after another, the longest call (sent first) would be answered first; the margin of
  // 200 ms keeps this true on a loaded machine, where the shortest is not always the first.
  EXPECT_NE(first, 1);
}

TEST_F(StdioTest, MessagesBehindRunningCallsAreStillReadAndAnswered) {
  // More calls than workers, then a ping, all in one write: the ping is read and answered while
  // the calls run, and every call is answered.
  StdioOptions o = options();
  o.workers = 2;
  StdioServer server(handler, o);
  handshake(server);
  in.write(slow_calls(3, 300) + ping(4));
  EXPECT_EQ(parse(out.read_line())["id"], 4);
  in.write(ping(5));
  EXPECT_EQ(parse(out.read_line())["id"], 5);
  std::set<int> ids;
  for (int i = 0; i < 3; ++i) {
    ids.insert(parse(out.read_line())["id"].get<int>());
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
}

TEST_F(StdioTest, NoMoreCallsRunAtOnceThanWorkersHoweverTheyArrive) {
  // In one burst and one by one: the thread that reads may run a call itself, but never one more
  // than the workers allow.
  StdioOptions o = options();
  o.workers = 3;
  StdioServer server(handler, o);
  handshake(server);
  const auto count_call = [](int id) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"count","arguments":{{"ms":60}}}}}})" "\n",
        id);
  };
  std::string burst;
  for (int id = 1; id <= 9; ++id) {
    burst += count_call(id);
  }
  in.write(burst + ping(100));
  for (int id = 10; id <= 14; ++id) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    in.write(count_call(id));
  }
  std::set<int> ids;
  for (int i = 0; i < 15; ++i) {
    ids.insert(parse(out.read_line())["id"].get<int>());
  }
  EXPECT_EQ(ids.size(), 15U);
  EXPECT_EQ(handler.most_counting.load(), 3);
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
}

TEST_F(StdioTest, OneCallAtATimeStillLeavesTheInputReadWhileACallRuns) {
  // A client that sends one call at a time, then a ping while a call runs: the input is read and
  // answered throughout, and either way of ending ends the reading.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "end of input");
    Pipe input;
    Pipe output;
    StdioOptions o;
    o.input_fd = input.read_end();
    o.output_fd = output.write_end();
    o.workers = 2;
    StdioServer server(handler, o);
    input.write(k_initialize_line);
    server.wait_initialized();
    parse(output.read_line());
    for (int id = 1; id <= 20; ++id) {
      input.write(slow_call(id, id % 3));
      EXPECT_EQ(parse(output.read_line())["id"], id);
    }
    input.write(slow_call(21, 300));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    input.write(ping(22));
    EXPECT_EQ(parse(output.read_line())["id"], 22);
    EXPECT_EQ(parse(output.read_line())["id"], 21);
    if (stop) {
      server.stop();
      EXPECT_EQ(server.wait(), StdioServer::End::stopped);
    } else {
      input.close_write();
      EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
    }
  }
}

TEST_F(StdioTest, LinesReadTogetherWithACallAreAnsweredWhileItRuns) {
  // After a call answered alone, two threads wait for input; a call and a ping then arrive in one
  // piece, and the ping, already read, must not wait for more input or for the call.
  StdioOptions o = options();
  o.workers = 2;
  StdioServer server(handler, o);
  handshake(server);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const int id = 10 * round;
    in.write(slow_call(id + 1, 0));
    EXPECT_EQ(parse(out.read_line())["id"], id + 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the thread of that call reads again
    in.write(slow_call(id + 2, 400) + ping(id + 3));
    EXPECT_EQ(parse(out.read_line())["id"], id + 3);
    EXPECT_EQ(parse(out.read_line())["id"], id + 2);
  }
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
}

TEST_F(StdioTest, CallsBeyondMaxPendingAreRefusedAtOnceAndReadingGoesOn) {
  StdioOptions o = options();
  o.workers = 2;
  o.max_pending = 2;
  StdioServer server(handler, o);
  handshake(server);
  in.write(hang_call(1, 60'000) + hang_call(2, 60'000) + slow_call(3, 0) + ping(4));
  // The reader never waits for a place: call 3 is refused and the ping answered while 1 and 2 hang.
  const Json refused = parse(out.read_line());
  EXPECT_EQ(refused["id"], 3);
  EXPECT_EQ(refused["error"]["code"], platform::mcp::k_server_busy);
  EXPECT_EQ(parse(out.read_line())["id"], 4);
  // Cancelling call 1 gives its place to the next call; cancelled calls are never answered.
  in.write(cancel(1));
  for (int attempt = 0;; ++attempt) {
    in.write(slow_call(10 + attempt, 0));
    const Json answer = parse(out.read_line());
    if (answer.contains("result")) {
      EXPECT_EQ(answer["id"], 10 + attempt);
      break;
    }
    ASSERT_LT(attempt, 1000) << "the cancelled call never gave its place up";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  in.write(cancel(2));
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
  EXPECT_EQ(handler.cancelled, 2);
  out.close_write();
  EXPECT_FALSE(out.read_line().has_value());  // nothing for the cancelled calls
}

TEST_F(StdioTest, PingIsAnsweredWhileMoreCallsThanWorkersHang) {
  StdioOptions o = options();
  o.workers = 2;
  StdioServer server(handler, o);
  handshake(server);
  std::string calls;
  for (int id = 1; id <= 6; ++id) {
    calls += hang_call(id, 60'000);
  }
  in.write(calls + ping(100));
  EXPECT_EQ(parse(out.read_line())["id"], 100);
  in.write(ping(101));
  EXPECT_EQ(parse(out.read_line())["id"], 101);
  server.stop();
  EXPECT_EQ(server.wait(), StdioServer::End::stopped);
  // Stopping cancelled the two calls running; the four queued ones saw their tokens fired too.
  EXPECT_EQ(handler.cancelled, 6);
}

TEST_F(StdioTest, EndOfInputLetsHangingCallsRunToTheirTimeLimitThenEnds) {
  StdioOptions o = options();
  o.workers = 2;
  StdioServer server(handler, o);
  handshake(server);
  in.write(hang_call(1, 200) + hang_call(2, 200) + hang_call(3, 200) + ping(4));
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
  std::set<int> ids;
  for (int i = 0; i < 4; ++i) {
    const Json answer = parse(out.read_line());
    ids.insert(answer["id"].get<int>());
    if (answer["id"] != 4) {
      EXPECT_EQ(answer["result"]["content"][0]["text"], "timed out");
    }
  }
  EXPECT_EQ(ids, (std::set<int>{1, 2, 3, 4}));
}

TEST_F(StdioTest, HeldMessageBytesAreBounded) {
  StdioOptions o = options();
  o.workers = 2;
  o.max_pending_bytes = 64 << 10;
  StdioServer server(handler, o);
  handshake(server);
  const std::string pad(40 << 10, 'x');
  const auto padded_hang = [&](int id) {
    return fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"hang","arguments":{{"ms":60000,"pad":"{}"}}}}}})"
        "\n",
        id, pad);
  };
  in.write(padded_hang(1) + padded_hang(2) + slow_call(3, 0));
  const Json refused = parse(out.read_line());
  EXPECT_EQ(refused["id"], 2);
  EXPECT_EQ(refused["error"]["code"], platform::mcp::k_server_busy);
  EXPECT_EQ(parse(out.read_line())["id"], 3);  // a small call still fits
  in.write(cancel(1));
  in.close_write();
  EXPECT_EQ(server.wait(), StdioServer::End::end_of_input);
}

TEST_F(StdioTest, StopEndsServingWhileTheInputIsStillOpen) {
  StdioServer server(handler, options());
  in.write(k_initialize_line);
  server.wait_initialized();
  std::thread stopper([&] { server.stop(); });
  EXPECT_EQ(server.wait(), StdioServer::End::stopped);
  stopper.join();
}

TEST_F(StdioTest, AClientThatStopsReadingEndsTheSessionWithoutKillingTheProcess) {
  StdioServer server(handler, options());
  in.write(k_initialize_line);
  server.wait_initialized();
  out.close_read();
  in.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\n");
  EXPECT_EQ(server.wait(), StdioServer::End::output_closed);
  EXPECT_NE(server.input_error().find("Broken pipe"), std::string::npos) << server.input_error();
}

TEST_F(StdioTest, ReadingFailureBeforeInitializeIsATransportError) {
  StdioOptions o = options();
  o.input_fd = 1000;  // not open
  StdioServer server(handler, o);
  try {
    server.wait_initialized();
    FAIL() << "the handshake succeeded";
  } catch (const InitializeError& e) {
    EXPECT_EQ(e.kind(), InitializeError::Kind::transport);
    EXPECT_STREQ(e.what(), "transport error: read: Bad file descriptor");
  }
}

}  // namespace
