/*
 * Tests the HTTP transport of MCP without a socket. post() builds a request, answer() hands it to
 * handle() with a principal and blocks until the Responder is called, and make() builds a
 * transport around a stub handler. An initialize request has to come first, because its answer
 * carries the Mcp-Session-Id that later requests send back. The thread test swaps in a handler
 * whose calls block, so that it can look at the transport while calls are under way.
 */
#include "platform/mcp/http.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::http_server::Request;
using platform::http_server::Responder;
using platform::http_server::Response;
using platform::mcp::HttpTransport;
using platform::mcp::HttpTransportOptions;

class Stub final : public platform::mcp::Handler {
 public:
  platform::mcp::ServerInfo server_info() const override { return {std::string(platform::mcp::k_protocol_version), true, "stub", "1", std::nullopt}; }
  std::vector<platform::mcp::Tool> list_tools() const override { return {}; }
  platform::mcp::ToolResult call_tool(const platform::mcp::ToolCall&, const platform::mcp::RequestContext&) const override {
    return "done";
  }
};

const std::string k_init =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"t","version":"1"}}})";
const std::string k_ping = R"({"jsonrpc":"2.0","id":2,"method":"ping"})";

Request post(std::string body, std::optional<std::string> session = std::nullopt) {
  Request q;
  q.method = "POST";
  q.path = q.target = "/mcp";
  // The Host value has to be one of the transport's allowed_hosts; the tests set both to
  // localhost.
  q.headers = {{"Host", "localhost"}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (session) {
    q.headers.push_back({"Mcp-Session-Id", *session});
  }
  q.body = std::move(body);
  return q;
}

Response answer(HttpTransport& transport, const Request& q, std::optional<std::int64_t> user = 1) {
  // The callback refers to this local promise, which stays valid because get() does not return
  // before the response is set. A request that is never answered would block here for ever.
  std::promise<Response> promise;
  std::optional<platform::mcp::Principal> principal;
  if (user) {
    principal = platform::mcp::Principal{*user, "c", ""};
  }
  transport.handle(q, principal, Responder([&](Response r) { promise.set_value(std::move(r)); }));
  return promise.get_future().get();
}

HttpTransport make(std::chrono::seconds idle) {
  HttpTransportOptions options;
  options.allowed_hosts = {"localhost"};
  options.idle_timeout = idle;
  // An hour between sweeps keeps the transport's own sweep out of the test, which calls
  // sweep_idle() itself.
  options.sweep_interval = 3600s;
  return HttpTransport([](const auto&) { return std::make_shared<Stub>(); },
                       [](std::function<void()> task) { std::thread(std::move(task)).detach(); }, options);
}

TEST(McpHttp, SessionsAreFreshRandomAndEndWhenIdle) {
  HttpTransport transport = make(1s);
  const Response first = answer(transport, post(k_init));
  const Response second = answer(transport, post(k_init));
  ASSERT_EQ(first.status, 200);
  const std::string id = std::string(*first.header("Mcp-Session-Id"));
  EXPECT_EQ(id.size(), 64U);
  EXPECT_NE(id, std::string(*second.header("Mcp-Session-Id")));
  EXPECT_EQ(answer(transport, post(k_ping, id)).status, 200);
  EXPECT_EQ(transport.session_count(), 2U);

  // A failed handshake keeps no session.
  const Response bad = answer(transport, post(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"));
  EXPECT_FALSE(bad.header("Mcp-Session-Id"));
  EXPECT_EQ(transport.session_count(), 2U);

  std::this_thread::sleep_for(1100ms);
  // The session has been idle for 1.1 s against a limit of 1 s and is still served, since no sweep
  // has run in the meantime.
  EXPECT_EQ(answer(transport, post(k_ping, id)).status, 200) << "use keeps a session alive";
  std::this_thread::sleep_for(1100ms);
  // Another 1.1 s have passed since the ping, and 2.2 s since the second session was made, so one
  // sweep ends both.
  transport.sweep_idle();
  EXPECT_EQ(transport.session_count(), 0U);
  EXPECT_EQ(answer(transport, post(k_ping, id)).status, 404);
}

// Tool calls that block until released or cancelled, noting the thread each ran on.
class Held final : public platform::mcp::Handler {
 public:
  platform::mcp::ServerInfo server_info() const override { return {std::string(platform::mcp::k_protocol_version), true, "held", "1", std::nullopt}; }
  std::vector<platform::mcp::Tool> list_tools() const override { return {}; }
  platform::mcp::ToolResult call_tool(const platform::mcp::ToolCall&, const platform::mcp::RequestContext& context) const override {
    {
      std::lock_guard lock(m_mutex);
      m_threads.push_back(std::this_thread::get_id());
    }
    m_changed.notify_all();
    std::unique_lock lock(m_mutex);
    // The cancel token does not signal m_changed, so the loop wakes every 5 ms to ask it.
    while (!m_released && !context.cancel->cancelled()) {
      m_changed.wait_for(lock, 5ms);
    }
    return "done";
  }

  std::vector<std::thread::id> wait_for_calls(std::size_t n) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_threads.size() >= n; });
    // Ids are kept in order of arrival: front() is the first call and back() the latest.
    return m_threads;
  }
  void release() const {
    {
      std::lock_guard lock(m_mutex);
      m_released = true;
    }
    m_changed.notify_all();
  }

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  mutable std::vector<std::thread::id> m_threads;
  mutable bool m_released = false;
};

TEST(McpHttp, ToolCallsRunOnTheRequestThreadUpToTheBound) {
  auto held = std::make_shared<Held>();
  std::atomic<int> handed_over{0};
  HttpTransportOptions options;
  options.allowed_hosts = {"localhost"};
  options.calls_in_place = 1;
  // Every session gets the same handler, so the test can watch and release its calls from outside.
  HttpTransport transport([held](const auto&) { return held; },
                          [&](std::function<void()> task) {
                            handed_over.fetch_add(1);
                            std::thread(std::move(task)).detach();
                          },
                          options);
  const std::string id = std::string(*answer(transport, post(k_init)).header("Mcp-Session-Id"));
  const auto call = [&](int n) {
    return post(R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"tools/call","params":{"name":"x"}})", id);
  };

  // The first call runs on the thread that handles its request, which stays in handle() meanwhile.
  std::promise<std::thread::id> first_thread;
  std::promise<Response> first_answer;
  // handle() is called directly because answer() would wait for ever: this call is cancelled later
  // and gets no response.
  std::thread first([&] {
    first_thread.set_value(std::this_thread::get_id());
    transport.handle(call(10), platform::mcp::Principal{1, "c", ""},
                     Responder([&](Response r) { first_answer.set_value(std::move(r)); }));
  });
  const std::thread::id request_thread = first_thread.get_future().get();
  EXPECT_EQ(held->wait_for_calls(1).front(), request_thread);

  // The bound is taken: the second call goes to the executor, and a ping is answered meanwhile.
  std::future<Response> second = std::async(std::launch::async, [&] { return answer(transport, call(11)); });
  // With calls_in_place at 1 and the first call still blocked, the second is handed to the
  // executor, and it alone is counted there.
  EXPECT_NE(held->wait_for_calls(2).back(), request_thread);
  EXPECT_EQ(handed_over.load(), 1);
  EXPECT_EQ(answer(transport, post(k_ping, id)).status, 200);

  // A cancellation reaches the call on the request thread: it ends, unanswered, and frees the thread.
  EXPECT_EQ(answer(transport, post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":10}})", id)).status, 202);
  // m_released is still false, so only the cancellation can have let handle() return.
  first.join();
  // A wait of zero only looks: timeout means the responder was not called.
  EXPECT_EQ(first_answer.get_future().wait_for(0s), std::future_status::timeout);

  held->release();
  EXPECT_EQ(second.get().status, 200);
}

TEST(McpHttp, OriginsAreComparedByTheirNormalForm) {
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  };
  // A default port is dropped (443 for https, 80 for http) and the host is put in lower case,
  // while 8443 stays. No origin comes from another scheme, a user part, a missing scheme or a port
  // above 65535.
  const Case cases[] = {
      {"https://H.Example:443/base/", "https://h.example"},
      {"http://h.example:80", "http://h.example"},
      {"https://h.example:8443", "https://h.example:8443"},
      {"http://[::1]:3000/x", "http://[::1]:3000"},
      {"ftp://h.example", std::nullopt},
      {"https://user@h.example", std::nullopt},
      {"h.example", std::nullopt},
      {"https://h.example:99999", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::mcp::origin_of(c.url), c.origin) << c.url;
  }
}

}  // namespace
