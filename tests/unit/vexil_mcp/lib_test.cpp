// serve_stdio: the handshake's failures and their explanation, clean ends, the stop signal.
#include "vexil_mcp/lib.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <thread>

#include <fmt/format.h>

#include "log_capture.hpp"
#include "pipes.hpp"
#include "platform/log.hpp"
#include "platform/mcp/protocol.hpp"
#include "platform/mcp/stdio.hpp"
#include "scripted_server.hpp"

namespace {

using platform::mcp::InitializeError;
using test_pipes::k_initialize_line;
using test_support::LogCapture;
using test_pipes::Pipe;
using testing::HasSubstr;

constexpr std::string_view k_explanation =
    "no MCP client is attached to stdin: the stdio transport reached EOF before receiving the JSON-RPC `initialize` "
    "request, so the handshake never began. `jx mcp stdio` is meant to be spawned by an MCP client that owns this "
    "process's stdin/stdout (your editor, `claude`, etc.), not launched standalone or as a service with stdin from "
    "/dev/null. To run a long-lived service, use `jx mcp serve` (the multi-user HTTP transport; see "
    "docs/deployment.md). This is a transport-layer failure before any YouTrack request: valid credentials are "
    "necessary but not sufficient and are not the cause here.";

class ServeStdio : public testing::Test {
 protected:
  Pipe in;
  Pipe out;
  const vexil_mcp::config::Config config = vexil_mcp::config::Config::create("https://yt.test", "perm:secret");

  platform::mcp::StdioOptions options() const {
    platform::mcp::StdioOptions o;
    o.input_fd = in.read_end();
    o.output_fd = out.write_end();
    return o;
  }
};

TEST(ExplanationText, Is587Bytes) { EXPECT_EQ(k_explanation.size(), 587U); }

TEST_F(ServeStdio, EndOfInputBeforeInitializeIsExplainedAndFails) {
  const LogCapture log("vexil_mcp=info");
  in.close_write();
  try {
    vexil_mcp::serve_stdio(config, options());
    FAIL() << "serve_stdio returned";
  } catch (const InitializeError& e) {
    EXPECT_STREQ(e.what(), "connection closed: initialize request");
    EXPECT_TRUE(vexil_mcp::is_initialize_eof(e));
  }
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr(" INFO starting vexil-mcp on stdio instance=https://yt.test\n"));
  EXPECT_THAT(text, HasSubstr("ERROR " + std::string(k_explanation) + "\n"));
  EXPECT_THAT(text, testing::Not(HasSubstr("perm:secret")));
  out.close_write();
  EXPECT_EQ(out.read_rest(), "");
}

TEST_F(ServeStdio, AWrongFirstMessageFailsWithoutTheExplanation) {
  const LogCapture log("vexil_mcp=info");
  in.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"get_issue\"}}\n");
  try {
    vexil_mcp::serve_stdio(config, options());
    FAIL() << "serve_stdio returned";
  } catch (const InitializeError& e) {
    EXPECT_FALSE(vexil_mcp::is_initialize_eof(e));
  }
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("no MCP client")));
}

TEST_F(ServeStdio, EndOfInputAfterInitializeIsACleanEnd) {
  const LogCapture log("vexil_mcp=info");
  in.write(k_initialize_line);
  in.write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  in.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"no_such_tool\"}}\n");
  in.close_write();
  EXPECT_NO_THROW(vexil_mcp::serve_stdio(config, options()));
  out.close_write();
  const std::string answers = out.read_rest();
  EXPECT_THAT(answers, HasSubstr(R"("serverInfo":{"name":"vexil-mcp","version":"0.2.2"})"));
  EXPECT_THAT(answers, HasSubstr(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"tool not found"}})"));
  EXPECT_THAT(log.text(), testing::Not(HasSubstr("received shutdown signal")));
}

TEST_F(ServeStdio, SigintWhileServingEndsSuccessfully) {
  Pipe log_pipe;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::log::Options log_options;
    log_options.filter = *platform::log::Filter::parse("vexil_mcp=info");
    const int log_fd = log_pipe.write_end();
    log_options.writer = [log_fd](std::string_view line) { (void)!::write(log_fd, line.data(), line.size()); };
    platform::log::reinstall_for_tests(std::move(log_options));
    int status = 0;
    try {
      vexil_mcp::serve_stdio(config, options());
    } catch (...) {
      status = 1;
    }
    ::_exit(status);
  }
  log_pipe.close_write();
  in.write(k_initialize_line);
  ASSERT_TRUE(out.read_line().has_value());
  // The listener is installed right after the handshake; give the child a moment to reach it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(::kill(child, SIGINT), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(log_pipe.read_rest(), HasSubstr(" INFO received shutdown signal, exiting\n"));
}

TEST_F(ServeStdio, ATerminalOnStandardInputIsWarnedAbout) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const LogCapture log("vexil_mcp=info");
  platform::mcp::StdioOptions o = options();
  o.input_fd = terminal;
  std::thread serving([&] {
    try {
      vexil_mcp::serve_stdio(config, o);
    } catch (const std::exception&) {
      // The end of the terminal's input before initialize: the failure itself is tested above.
    }
  });
  const std::string_view eof = "\x04";  // Ctrl-D at the start of a line ends the terminal's input
  ASSERT_EQ(::write(master, eof.data(), eof.size()), 1);
  serving.join();
  ::close(terminal);
  ::close(master);
  EXPECT_THAT(log.text(), HasSubstr(" WARN stdin is a terminal; `jx mcp stdio` expects to be launched by an MCP client "
                                    "that owns stdin/stdout, not run interactively. For a long-lived service use `jx "
                                    "mcp serve` (see docs/deployment.md).\n"));
}

// A cancelled call must give its worker back at once: its transfer is aborted, not left to run
// to the request time limit, so the next call is admitted; the cancelled call is never answered.
TEST_F(ServeStdio, ACancelledCallAbortsItsTransferAndFreesItsPlace) {
  test_support::ScriptedServer yt;
  yt.handle([](const test_support::RecordedRequest& request) {
    test_support::Reply reply = test_support::Reply::json(R"({"id":"1-1","login":"ann"})");
    if (request.target.starts_with("/api/users/slow")) {
      reply.delay = std::chrono::seconds(8);  // well inside the client's own time limit
    }
    return reply;
  });
  const auto served_config = vexil_mcp::config::Config::create(yt.base_url(), "perm:secret");
  platform::mcp::StdioOptions o = options();
  o.workers = 1;
  o.max_pending = 1;
  std::thread serving([&] { vexil_mcp::serve_stdio(served_config, o); });

  in.write(k_initialize_line);
  ASSERT_TRUE(out.read_line().has_value());
  in.write("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  in.write(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"get_user","arguments":{"login":"slow"}}})"
           "\n");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (yt.request_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(yt.request_count(), 1U);
  const auto cancelled_at = std::chrono::steady_clock::now();
  in.write(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})"
           "\n");

  // Until the aborted call has returned its place, a new call is refused as busy; then admitted.
  std::optional<std::string> answer;
  for (int id = 100; id < 200; ++id) {
    in.write(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call",)"
                         R"("params":{{"name":"get_user","arguments":{{"login":"fast"}}}}}})"
                         "\n",
                         id));
    answer = out.read_line();
    ASSERT_TRUE(answer.has_value());
    if (answer->find("\"error\"") == std::string::npos) {
      break;
    }
    EXPECT_THAT(*answer, HasSubstr("-32000"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto admitted_after = std::chrono::steady_clock::now() - cancelled_at;
  EXPECT_THAT(*answer, HasSubstr("\"result\""));
  EXPECT_THAT(*answer, HasSubstr("ann"));
  EXPECT_LT(admitted_after, std::chrono::seconds(3)) << "the cancelled transfer ran on";

  in.close_write();
  serving.join();
  out.close_write();
  // The cancelled call's answer never comes.
  EXPECT_THAT(out.read_rest(), testing::Not(HasSubstr("\"id\":7")));
  EXPECT_EQ(yt.request_count(), 2U);
}

TEST(IsInitializeEof, OnlyTheEndOfInputBeforeInitialize) {
  using Kind = InitializeError::Kind;
  EXPECT_TRUE(vexil_mcp::is_initialize_eof(InitializeError(Kind::connection_closed, "initialize request")));
  EXPECT_FALSE(vexil_mcp::is_initialize_eof(InitializeError(Kind::connection_closed, "initialized notification")));
  EXPECT_FALSE(vexil_mcp::is_initialize_eof(InitializeError(Kind::expected_initialize_request, "initialize request")));
  EXPECT_FALSE(vexil_mcp::is_initialize_eof(InitializeError(Kind::transport, "initialize request")));
  EXPECT_FALSE(vexil_mcp::is_initialize_eof(InitializeError(Kind::cancelled, "")));
  EXPECT_FALSE(vexil_mcp::is_initialize_eof(std::runtime_error("connection closed: initialize request")));
}

}  // namespace
