// The client's own CPU per REST request: sequential GETs of a small JSON answer from the scripted
// server on loopback. The CPU measured is the calling thread's, so the server (on threads of its
// own) is not counted. `cpu_per_request` is that CPU time divided by the requests sent.
// Budget: under 100 µs per request through vexil_client::client::Client.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/http_client.hpp"
#include "scripted_server.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"
#include "vexil_client/models_codec.hpp"

namespace {

// A sprint answer as `jx list` asks for one per issue.
constexpr std::string_view k_path = "/api/issues/ABC-17/sprints?fields=id,name";
constexpr std::string_view k_body = R"([{"id":"108-4","name":"Sprint 12","$type":"Sprint"}])";

void set_counters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_per_request"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
}

std::unique_ptr<test_support::ScriptedServer> make_server() {
  auto server = std::make_unique<test_support::ScriptedServer>();
  server->handle([](const test_support::RecordedRequest&) { return test_support::Reply::json(std::string(k_body)); });
  return server;
}

// The HTTP client alone.
void BM_HttpClientSequentialGet(benchmark::State& state) {
  const auto server = make_server();
  const platform::http::Client client;
  platform::http::Request request;
  request.url = server->base_url() + std::string(k_path);
  request.headers = {{"Authorization", "Bearer perm:token"}, {"Accept", "application/json"}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.send(request));
  }
  set_counters(state);
}
BENCHMARK(BM_HttpClientSequentialGet)->Unit(benchmark::kMicrosecond);

// The same through the REST client: bearer check, retry wrapper and JSON decoding included.
void BM_RestClientSequentialGetJson(benchmark::State& state) {
  const auto server = make_server();
  const vexil_client::client::Client client(server->base_url(), "perm:token");
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.get_json<std::vector<vexil_client::models::Sprint>>(k_path));
  }
  set_counters(state);
}
BENCHMARK(BM_RestClientSequentialGetJson)->Unit(benchmark::kMicrosecond);

// With a cancel token, as the MCP server sends its requests.
void BM_RestClientSequentialGetJsonCancellable(benchmark::State& state) {
  const auto server = make_server();
  const vexil_client::client::Client client(server->base_url(), "perm:token",
                                            std::make_shared<platform::http::CancelToken>());
  for (auto _ : state) {
    benchmark::DoNotOptimize(client.get_json<std::vector<vexil_client::models::Sprint>>(k_path));
  }
  set_counters(state);
}
BENCHMARK(BM_RestClientSequentialGetJsonCancellable)->Unit(benchmark::kMicrosecond);

}  // namespace
