// A scripted HTTP/1.1 server on 127.0.0.1 for unit tests of code that makes HTTP requests.
//
// Each request that arrives is recorded and answered with the next queued Reply, in order (or by
// the handler, when one is set). A request that finds no reply left is answered 599 with the body
// "unscripted request", so a test sees it fail. Runs on its own thread; safe to use from the test.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct RecordedRequest {
  std::string method;                                        // "GET", "POST", ...
  std::string target;                                        // raw path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  std::string body;                                          // de-chunked

  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

struct Reply {
  int status = 200;
  std::string body;
  // Sent as given; Content-Type defaults to "application/json" when not listed here.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection without answering
  bool truncate = false;               // announce the full Content-Length, send half the body, close
  bool chunked = false;                // no Content-Length: the body goes out in chunks of a few KiB

  static Reply json(std::string body, int status = 200) { return Reply{status, std::move(body)}; }
};

class ScriptedServer {
 public:
  ScriptedServer();
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
  std::uint16_t port() const;

  // Queues replies, used in order by the requests that arrive.
  void push(Reply reply);
  void push(std::vector<Reply> replies);

  // Answers every request with the handler instead of the queue.
  void handle(std::function<Reply(const RecordedRequest&)> handler);

  // What arrived so far, in order.
  std::vector<RecordedRequest> requests() const;
  // "METHOD target" of each request so far, in order.
  std::vector<std::string> sent() const;
  std::size_t request_count() const;

  // Replies still queued (a test that scripted more than was used is usually wrong).
  std::size_t unused_replies() const;

  // Connections accepted so far (a client that reuses its connections opens few).
  std::size_t connection_count() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace test_support
