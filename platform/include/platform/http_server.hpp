// A small HTTP/1.1 server: asynchronous accept, read and write on a few network threads, handlers on
// a worker pool, keep-alive, a request-body limit (413), read time limits, streamed (chunked)
// answers for event streams, and graceful shutdown.
//
// Handlers see only the plain types below. A handler gets the request and a Responder; it answers
// once, at once or later from any thread. The next request of a connection is read only after the
// answer (and its stream, if any) has been written whole. Nothing here logs a header value or a
// body, so no credential reaches the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/json_record.hpp"

namespace platform::http_server {

using Header = http::Header;

// ASCII case-insensitive equality (header names, methods of other case are not the same method).
bool iequals(std::string_view a, std::string_view b) noexcept;

// `text` without the blanks and tabs around it (the optional white space of header values).
std::string_view trim_ows(std::string_view text) noexcept;

struct Request {
  std::string method;  // as sent ("GET", "POST", ...)
  std::string target;  // the request target as sent: path and query
  std::string path;    // the target up to "?" ("/" when empty), not decoded
  std::string query;   // after the first "?", not decoded; empty when none
  std::vector<Header> headers;  // in arrival order, names as sent
  std::string body;
  std::string peer;  // the client's address and port

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  // Every header of that name, in arrival order.
  std::vector<std::string_view> headers_named(std::string_view name) const;
};

// The writing end of a streamed answer. Any thread may call it; writes keep their order.
class Stream {
 public:
  virtual ~Stream() = default;
  // Queues `data` as the next chunk. False when the stream has ended (closed by either side or by
  // shutdown): nothing more will be sent.
  virtual bool write(std::string data) = 0;
  // Ends the answer; later writes return false.
  virtual void close() = 0;
  virtual bool closed() const = 0;
  // Runs `callback` once, on any thread, when the stream ends for whatever reason (at once when it
  // has ended already).
  virtual void on_close(std::function<void()> callback) = 0;
};

struct Response {
  std::uint16_t status = 200;
  std::vector<Header> headers;  // Content-Length and Transfer-Encoding are set by the server
  std::string body;
  // When set, the body is streamed instead: the head goes out with chunked encoding and `start`
  // receives the stream once the head is queued. `body` is ignored.
  std::function<void(std::shared_ptr<Stream>)> start;
  // Send the Content-Length of this many bytes but no body (HEAD).
  std::optional<std::size_t> head_only_length;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string_view> header(std::string_view name) const;
  void set_header(std::string name, std::string value);  // replaces every header of that name

  static Response text(std::uint16_t status, std::string body);  // text/plain; charset=utf-8
  static Response json(std::uint16_t status, std::string body);  // application/json
  static Response empty(std::uint16_t status);
};

// Answers one request, once. Any thread; later calls are ignored.
class Responder {
 public:
  using Send = std::function<void(Response)>;
  explicit Responder(Send send);
  void send(Response response) const;

 private:
  struct Slot;
  std::shared_ptr<Slot> m_send;
};

using Handler = std::function<void(Request&, Responder)>;

// Maps paths to handlers. Exact paths are matched first, then prefix routes ("/mcp" matches
// "/mcp" and "/mcp/..." but not "/mcpx"), in the order added. HEAD on a path with a GET route is
// served by that route with the body dropped; another method on a known path answers 405 with an
// Allow header, an unknown path 404.
class Router {
 public:
  void add(std::string method, std::string path, Handler handler);
  // Every method on `path` and below it.
  void add_prefix(std::string path, Handler handler);
  void dispatch(Request& request, Responder responder) const;

 private:
  struct Route {
    std::string method;
    std::string path;
    Handler handler;
  };
  std::vector<Route> m_routes;
  std::vector<std::pair<std::string, Handler>> m_prefixes;
};

struct ServerOptions {
  std::size_t max_body_bytes = 4'194'304;  // a longer body is answered 413
  std::size_t max_header_bytes = 64 * 1024;
  // From the first byte of a request until its head is complete; and then until its body is.
  std::chrono::milliseconds header_timeout{10'000};
  std::chrono::milliseconds body_timeout{30'000};
  // A kept-alive connection with no new request for this long is closed.
  std::chrono::milliseconds idle_timeout{60'000};
  // How long shutdown waits for connections to finish before closing them.
  std::chrono::milliseconds shutdown_grace{10'000};
  // Network threads only read and write; handlers run on the workers. With one, the completions a
  // request goes through stay on the thread that read it instead of waking a second one for each.
  std::size_t network_threads = 1;
  std::size_t workers = 0;  // handler threads (0: one per hardware thread, at least two)
};

// Binding failed; the message is the operating system's (or the resolver's) reason.
class BindError : public Error {
 public:
  using Error::Error;
};

class Server {
 public:
  // Resolves "host:port" (a name is looked up, "[v6]:port" accepted) and listens on the first
  // address that can be bound. Throws BindError: "could not resolve to any address" when the
  // text resolves to nothing, else the last address's error. Serving starts at once.
  Server(const std::string& bind_address, Handler handler, ServerOptions options = {});
  // Shuts down (as shutdown()) if that has not happened yet.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (useful with port 0).
  std::uint16_t port() const noexcept;

  // Runs a task on the handlers' worker pool (for work a handler hands on, such as tool calls).
  void post(std::function<void()> task);

  // Stops accepting, ends open event streams, lets requests in progress finish and closes idle
  // connections; after the grace period closes whatever is left. Blocks until done. Any thread
  // but a handler's; later calls return at once.
  void shutdown();

  struct Impl;  // the connections reach it too

 private:
  std::unique_ptr<Impl> m_impl;
};

// ---- strict extraction of request data ----------------------------------------------------------

// A query string or form body decoded into (name, value) pairs, in order ("+" is a space,
// %XX decoded). Throws platform::MessageError on a bad escape or a name/value that is not UTF-8.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text);

// The single value of `name` in decoded pairs: nothing when absent; throws platform::MessageError
// "duplicate field `{name}`" when it occurs more than once.
std::optional<std::string> single_field(const std::vector<std::pair<std::string, std::string>>& pairs,
                                        std::string_view name);

// True when the Content-Type header names `media_type` (parameters ignored, case-insensitive).
bool has_media_type(const Request& request, std::string_view media_type);

// A form body (application/x-www-form-urlencoded) decoded, or the refusal to send: 415
// "Unsupported Media Type: expected `Content-Type: application/x-www-form-urlencoded`" for another
// content type, 422 "Failed to deserialize form body: {reason}" for a body that does not decode.
std::variant<std::vector<std::pair<std::string, std::string>>, Response> form_body(const Request& request);

// A JSON body parsed strictly (duplicate keys remembered, depth bounded), or the refusal to send:
// 415 "Unsupported Media Type: expected `Content-Type: application/json`" for another content
// type, 400 "Failed to parse the request body as JSON: {reason}" for a text that is not JSON.
std::variant<json::Document, Response> json_body(const Request& request);

// True when the Accept header (absent: anything) allows `media_type`, "type/*" or "*/*" included,
// with a non-zero quality.
bool accepts(const Request& request, std::string_view media_type);

}  // namespace platform::http_server
