// Hostile messages: the time one message costs the session's reader, which reads nothing else
// meanwhile, next to the JSON library's own parse of the same text (the floor).
// Budget: a message with 100,000 distinct members answered within 100 ms; every case here within
// a small multiple of its floor (reading is linear in the size of the message whatever its shape).
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "platform/mcp/session.hpp"

namespace {

using platform::json::Json;

class Handler : public platform::mcp::Handler {
 public:
  platform::mcp::ServerInfo server_info() const override {
    platform::mcp::ServerInfo info;
    info.tools = true;
    info.name = "bench";
    info.version = "1";
    return info;
  }
  std::vector<platform::mcp::Tool> list_tools() const override { return {}; }
  platform::mcp::ToolResult call_tool(const platform::mcp::ToolCall&,
                                      const platform::mcp::RequestContext&) const override {
    return std::string("ok");
  }
};

enum Shape { distinct_members, one_key_repeated, deep_nesting, long_string };

// A ping whose params take the given shape, `count` members, levels or bytes.
std::string hostile_ping(Shape shape, std::size_t count) {
  std::string text = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)";
  switch (shape) {
    case distinct_members:
    case one_key_repeated:
      text += '{';
      for (std::size_t i = 0; i < count; ++i) {
        text += fmt::format(R"({}"k{}":{})", i == 0 ? "" : ",", shape == one_key_repeated ? 0 : i, i);
      }
      text += '}';
      break;
    case deep_nesting:
      text += R"({"a":)" + std::string(count, '[') + std::string(count, ']') + "}";
      break;
    case long_string:
      text += R"({"pad":")" + std::string(count, 'x') + "\"}";
      break;
  }
  return text + "}";
}

void BM_HostileMessage(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string text = hostile_ping(shape, static_cast<std::size_t>(state.range(1)));
  const Handler handler;
  platform::mcp::SessionLimits limits;
  limits.json.max_bytes = std::size_t{64} << 20;
  platform::mcp::Session session(handler, [](std::function<void()> task) { task(); }, limits);
  std::string answer;
  const platform::mcp::Session::Sink sink = [&](std::string message) { answer = std::move(message); };
  session.handle(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})",
                 sink);
  for (auto _ : state) {
    session.handle(text, sink);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetLabel(answer.substr(0, 60));
}

// The floor: the library's parser checking the same text without building anything (building its
// own ordered tree would look each key up member by member).
void BM_HostileMessageLibraryAccept(benchmark::State& state) {
  const auto shape = static_cast<Shape>(state.range(0));
  const std::string text = hostile_ping(shape, static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    bool valid = Json::accept(text);
    benchmark::DoNotOptimize(valid);
  }
}

void hostile_cases(benchmark::internal::Benchmark* b) {
  b->Args({distinct_members, 10'000})
      ->Args({distinct_members, 100'000})
      ->Args({one_key_repeated, 100'000})
      ->Args({deep_nesting, 100'000})
      ->Args({long_string, 60 << 20})
      ->ArgNames({"shape", "size"})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_HostileMessage)->Apply(hostile_cases);
BENCHMARK(BM_HostileMessageLibraryAccept)->Apply(hostile_cases);

}  // namespace
