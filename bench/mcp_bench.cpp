// The MCP server core's own cost: an initialize + tools/list exchange, and what a tool call adds
// on top of its body when it travels through the stdio transport (pipe in, worker, pipe out).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <string>

#include "platform/mcp/session.hpp"
#include "platform/mcp/stdio.hpp"
#include "vexil_mcp/server.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace bench_mcp {

// Argument type shared by all the tools registered here. The benchmarked call fills only issue_id
// and top, which leaves the other two optionals without a value.
struct Args {
  std::string issue_id;
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::vector<std::string>> issue_ids;
};

}  // namespace bench_mcp

// This specialization has to come before make_server, whose router.add<bench_mcp::Args> needs it;
// the language requires it to be declared before its first use.
template <>
struct platform::json::Descriptor<bench_mcp::Args> {
  using R = bench_mcp::Args;
  static constexpr std::string_view name = "Args";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
      vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                            "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\nDefaults to all "
                            "visible issues when empty."),
      vexil_mcp::tools::arg("top", &R::top, vexil_mcp::tools::logged::value, "Maximum number of issues to return."),
      vexil_mcp::tools::arg("issue_ids", &R::issue_ids, vexil_mcp::tools::logged::never,
                            "Explicit set of issue IDs to chart, in the order they should appear.\nProvide exactly "
                            "one of `query` or `issue_ids`.")};
};

namespace {

using platform::json::Json;

// 38 tools, as many as the server has, each with a schema of typical size.
std::unique_ptr<vexil_mcp::server::VexilMcpServer> make_server() {
  vexil_mcp::tools::Router router;
  for (int i = 0; i < 38; ++i) {
    // Names run from tool_0 to tool_37. The stdio benchmark calls tool_3, so the loop must
    // register at least four tools.
    router.add<bench_mcp::Args>(
        "tool_" + std::to_string(i),
        "Read a computed Gantt-style timeline for a set of issues, selected by a YouTrack `query` or an explicit "
        "`issue_ids` list (provide exactly one).",
        [](const vexil_mcp::tools::Client&, bench_mcp::Args args) -> vexil_mcp::ToolResult {
          // The body ignores its client and does no I/O, so nearly all the time measured around a
          // call is the server's and the transport's.
          return vexil_mcp::tools::util::json(Json{{"ok", true}, {"issue_id", args.issue_id}});
        });
  }
  return std::make_unique<vexil_mcp::server::VexilMcpServer>(
      vexil_mcp::server::ClientSource::single(
          std::make_shared<const vexil_client::client::Client>("http://127.0.0.1:9", "perm:bench")),
      std::move(router));
}

constexpr std::string_view k_initialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"bench","version":"1"}}})";
constexpr std::string_view k_list = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

void BM_InitializeAndToolsList(benchmark::State& state) {
  const auto server = make_server();
  std::size_t bytes = 0;
  // Keeps only the size of each message. The total is used after the loop, so the answers count as
  // needed work.
  const platform::mcp::Session::Sink sink = [&](std::string message) { bytes += message.size(); };
  for (auto _ : state) {
    // Each iteration starts from a fresh session, whose construction and destruction are therefore
    // timed too. The executor runs a task at once on the calling thread, so no thread switch
    // enters the figure.
    platform::mcp::Session session(*server, [](std::function<void()> task) { task(); });
    session.handle(k_initialize, sink);
    session.handle(k_list, sink);
  }
  benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_InitializeAndToolsList)->Unit(benchmark::kMicrosecond);

// One call after another: write the request, wait for its answer.
void BM_ToolCallThroughStdio(benchmark::State& state) {
  const auto server = make_server();
  // The benchmark writes requests to in[1] and the transport reads them from in[0]; answers go
  // into out[1] and are read from out[0].
  int in[2];
  int out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    state.SkipWithError("pipe failed");
    return;
  }
  platform::mcp::StdioOptions options;
  options.input_fd = in[0];
  options.output_fd = out[1];
  std::string buffer;
  // Sends one line and blocks until one line has come back, so at most one request is in flight
  // and the id 7 can be reused for every call.
  const auto roundtrip = [&](std::string_view line) {
    std::string request(line);
    request += '\n';
    (void)!::write(in[1], request.data(), request.size());
    for (;;) {
      // The buffer is searched before reading because it outlives the call and may already hold a
      // full line. With "abc\nde" the newline is at 3, four bytes are erased and "de" stays for
      // the next roundtrip.
      const std::size_t newline = buffer.find('\n');
      if (newline != std::string::npos) {
        buffer.erase(0, newline + 1);
        return;
      }
      char chunk[65536];
      const ssize_t n = ::read(out[0], chunk, sizeof chunk);
      if (n <= 0) {
        return;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  };
  {
    platform::mcp::StdioServer transport(*server, options);
    // The handshake happens once, before the timed loop, so only tool calls are measured.
    roundtrip(k_initialize);
    transport.wait_initialized();
    const std::string call =
        R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"tool_3","arguments":{"issue_id":"PROJ-123","top":5}}})";
    for (auto _ : state) {
      roundtrip(call);
    }
    ::close(in[1]);
    // The write end was closed just above, so the transport's input reaches end of file before
    // this wait. The other three descriptors are closed only after the block has destroyed the
    // transport that uses them.
    transport.wait();
  }
  ::close(in[0]);
  ::close(out[0]);
  ::close(out[1]);
}
BENCHMARK(BM_ToolCallThroughStdio)->Unit(benchmark::kMicrosecond);

}  // namespace
