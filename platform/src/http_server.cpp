// The HTTP server over Boost.Beast; the only file that includes Beast's HTTP parts.
//
// Each connection lives on its own strand. Its loop: wait for the first byte of a request (idle
// limit), read the head (head limit), read the body (body limit, size limit), hand the request to
// a worker, write the answer (a small whole one from the worker's thread, see answer_now), and for
// a streamed answer write the chunks the handler queues while watching the socket for the peer
// going away. Only then is the next request read. Shutdown ends
// streams, closes idle connections, waits for busy ones and after the grace period closes the rest.
#include "platform/http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "platform/json_codec.hpp"
#include "platform/log.hpp"
#include "platform/percent.hpp"
#include "platform/worker_pool.hpp"

namespace platform::http_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using platform::log::Level;

constexpr std::string_view k_target = "platform::http_server";
// Answers up to this size are written by the handler's thread (see answer_now); larger ones would
// rarely go out in one write anyway, and are not copied.
constexpr std::size_t k_max_direct_answer = 64 << 10;

// Folds ASCII letters only: 'A' (65) becomes 'a' (97), and bytes from 0x80 up pass unchanged
// whatever the locale. The caller converts to unsigned char first, so no negative value gets in.
unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }

// The first header of that name wins when it is repeated. The returned view points into the
// vector's own string, so it is valid only until the headers are changed or destroyed.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (iequals(h.name, name)) {
      return std::string_view(h.value);
    }
  }
  return std::nullopt;
}

// A whole answer with its body, as written to the peer.
bhttp::response<bhttp::string_body> plain_message(Response response, bool keep_alive) {
  // Beast writes the HTTP version as one number: 11 means HTTP/1.1.
  bhttp::response<bhttp::string_body> message(static_cast<bhttp::status>(response.status), 11);
  for (const Header& h : response.headers) {
    // insert, unlike set, keeps repeated names as separate fields, so a handler can send several
    // headers of the same name.
    message.insert(h.name, h.value);
  }
  message.body() = std::move(response.body);
  // Derives Content-Length from the body, so it has to come after the body has been moved in.
  message.prepare_payload();
  message.keep_alive(keep_alive);
  return message;
}

// The bytes Beast writes for `message`.
std::string serialized(bhttp::response<bhttp::string_body>& message) {
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  std::string out;
  // The 512 bytes are an allowance for the head. A longer head only makes the string grow.
  out.reserve(message.body().size() + 512);
  beast::error_code ec;
  // The serializer hands out the message piece by piece. Each round copies the offered buffers and
  // then consumes exactly that many bytes, without which the same piece would be offered again for
  // ever.
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        const asio::const_buffer buffer = *it;
        out.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// Writes what the socket takes now without waiting; the number of bytes written, with `error` set
// to errno when the peer cannot be written to at all.
std::size_t send_now(int fd, std::string_view bytes, int& error) {
  // `error` is written only on failure, so the caller must set it to 0 beforehand. With 10000
  // bytes of which the socket takes 6000, the result is 6000 and `error` stays 0: a full socket
  // buffer is no failure.
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_DONTWAIT keeps this one call from blocking whatever mode the descriptor is in.
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE, which by
    // default would end the process.
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        error = n == 0 ? EPIPE : errno;
      }
      break;
    }
  }
  return sent;
}


}  // namespace

bool iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Strips spaces and tabs, the optional white space HTTP allows around field values, but no line
// breaks. The result is a view into the caller's text; nothing is copied.
std::string_view trim_ows(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::string_view> Request::header(std::string_view name) const { return find_header(headers, name); }

std::vector<std::string_view> Request::headers_named(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const Header& h : headers) {
    if (iequals(h.name, name)) {
      out.emplace_back(h.value);
    }
  }
  return out;
}

std::optional<std::string_view> Response::header(std::string_view name) const { return find_header(headers, name); }

void Response::set_header(std::string name, std::string value) {
  // Removes every field of that name, ignoring case, before adding the new one, so exactly one
  // remains. `name` may be moved from only after this, since the predicate still reads it.
  std::erase_if(headers, [&](const Header& h) { return iequals(h.name, name); });
  headers.push_back(Header{std::move(name), std::move(value)});
}

Response Response::text(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back(Header{"Content-Type", "text/plain; charset=utf-8"});
  r.body = std::move(body);
  return r;
}

Response Response::json(std::uint16_t status, std::string body) {
  Response r;
  r.status = status;
  r.headers.push_back(Header{"Content-Type", "application/json"});
  r.body = std::move(body);
  return r;
}

Response Response::empty(std::uint16_t status) {
  Response r;
  r.status = status;
  return r;
}

// Shared by all copies of one Responder, so that "already answered" holds for the request and not
// for a single copy.
struct Responder::Slot {
  explicit Slot(Send s) : send(std::move(s)) {}
  std::atomic<bool> used{false};
  Send send;
};

Responder::Responder(Send send) : m_send(std::make_shared<Slot>(std::move(send))) {}

void Responder::send(Response response) const {
  // The atomic exchange lets exactly one caller through, even when several threads answer at the
  // same moment. Later answers are dropped silently.
  if (!m_send->used.exchange(true)) {
    m_send->send(std::move(response));
  }
}

// ---- router -------------------------------------------------------------------------------------

void Router::add(std::string method, std::string path, Handler handler) {
  m_routes.push_back(Route{std::move(method), std::move(path), std::move(handler)});
}

void Router::add_prefix(std::string path, Handler handler) { m_prefixes.emplace_back(std::move(path), std::move(handler)); }

// Exact routes are tried first, in the order they were added, then HEAD by way of GET, then 405
// for a known path with another method, then the prefixes, and 404 last. A path with an exact
// route therefore never falls through to a prefix, even when the method does not match.
void Router::dispatch(Request& request, Responder responder) const {
  std::string allow;
  const Route* get_route = nullptr;
  for (const Route& route : m_routes) {
    if (route.path != request.path) {
      continue;
    }
    if (route.method == request.method) {
      // The responder may be moved away here because the function returns right after; the later
      // branches still need it.
      route.handler(request, std::move(responder));
      return;
    }
    if (route.method == "GET") {
      get_route = &route;
    }
    // Collects the methods known for this path in case none fits. Routes for GET and POST give
    // "GET, POST", and the 405 branch then makes it "GET, POST, HEAD".
    allow += allow.empty() ? route.method : ", " + route.method;
  }
  if (get_route != nullptr && request.method == "HEAD") {
    // The GET handler answers; only the length of its body goes out.
    Responder head([responder](Response response) {
      if (!response.start) {
        // The length must be taken before the body is cleared. A body of 1200 bytes leaves as no
        // body with head_only_length 1200, which write_response turns into Content-Length: 1200.
        response.head_only_length = response.body.size();
        response.body.clear();
      }
      responder.send(std::move(response));
    });
    get_route->handler(request, std::move(head));
    return;
  }
  if (!allow.empty()) {
    if (get_route != nullptr) {
      allow += ", HEAD";
    }
    Response r = Response::empty(405);
    r.headers.push_back(Header{"Allow", allow});
    responder.send(std::move(r));
    return;
  }
  for (const auto& [prefix, handler] : m_prefixes) {
    // A prefix matches whole path segments: "/api" takes "/api" and "/api/x" but not "/apix". The
    // size comparison comes first so that the character after the prefix exists when it is looked
    // at.
    if (request.path == prefix ||
        (request.path.size() > prefix.size() && request.path.starts_with(prefix) && request.path[prefix.size()] == '/')) {
      handler(request, std::move(responder));
      return;
    }
  }
  responder.send(Response::empty(404));
}

// ---- server -------------------------------------------------------------------------------------

class Connection;

// Lets other threads (handlers answering, streams writing) reach a connection and queue work on
// its strand only while the io_context exists: Responders and streams may outlive the server, so
// they hold neither the connection nor an executor (whose strand belongs to the io_context).
class Gate {
 public:
  // Runs `function` unless the server has stopped, keeping it from stopping meanwhile.
  template <class Function>
  bool run(Function&& function) {
    // A shared lock, so many threads can be inside at once and wait only for close(). The function
    // passed in runs under the lock and must not call close() itself, which would deadlock.
    std::shared_lock lock(m_mutex);
    if (!m_open) {
      return false;
    }
    std::forward<Function>(function)();
    return true;
  }
  void close() {
    // Waits until every function already inside run() has returned. After that run() answers false
    // and nothing reaches a connection through this gate.
    std::unique_lock lock(m_mutex);
    m_open = false;
  }

 private:
  std::shared_mutex m_mutex;
  bool m_open = true;
};

// Owned by the Server alone. Nothing queued on the io_context or the pool holds it: connections
// and handlers reach it by plain pointer, which shutdown() keeps valid by stopping the network
// threads and the pool and running every handler still queued before the Server lets it go.
struct Server::Impl {
  Impl(Handler h, ServerOptions o) : options(o), handler(std::move(h)), work(asio::make_work_guard(ioc)), pool(o.workers) {}

  ServerOptions options;
  Handler handler;
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  // Declared before the work guard and the acceptor, which are built on it and, in reverse order,
  // destroyed before it.
  asio::io_context ioc;
  // Keeps ioc.run() from returning while no operation is pending. Shutdown gives it up.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // Has a strand of its own, so the accept handler and the close that shutdown() posts cannot run
  // at the same time.
  tcp::acceptor acceptor{asio::make_strand(ioc)};
  std::vector<std::thread> threads;
  WorkerPool pool;

  std::mutex mutex;
  std::condition_variable drained;
  // These pointers keep a connection alive between its operations, for instance after a handler
  // has returned without answering yet. forget() takes a connection out once it is closed.
  std::set<std::shared_ptr<Connection>> connections;  // guarded by mutex
  // Set under mutex (accept() checks it there), read without it on every request.
  std::atomic<bool> stopping{false};
  // Guarded by mutex. Makes a second shutdown() return at once, as when the destructor runs after
  // an explicit call.
  bool shut_down = false;

  void accept();
  void forget(const std::shared_ptr<Connection>& connection);
};

class StreamImpl;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Server::Impl* server, tcp::socket socket) : m_server(server), m_stream(std::move(socket)) {
    beast::error_code ec;
    // The peer may have gone already; the address is then unknown and m_peer stays empty.
    const tcp::endpoint remote = m_stream.socket().remote_endpoint(ec);
    if (!ec) {
      m_peer = fmt::format("{}:{}", remote.address().to_string(), remote.port());
    }
  }

  void start() {
    // Kept apart from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object. The caller runs on the acceptor's strand, so the work is moved to the
    // connection's own.
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->wait_for_request(); });
  }

  // From shutdown: end what can be ended now; busy connections end after their answer.
  void begin_shutdown() {
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->on_shutdown(); });
  }

  void force_close() {
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // Stream callbacks, on the strand.
  void queue_chunk(std::string data);
  void finish_stream();

  // Ends the connection now; on its strand, or anywhere once no thread runs the io_context.
  void close();

  // Runs `function(connection)` on this thread, if the server and the connection are still there;
  // the server does not stop meanwhile.
  template <class Function>
  static bool reach(const std::shared_ptr<Gate>& gate, const std::weak_ptr<Connection>& weak, Function&& function) {
    bool reached = false;
    // The gate's shared lock is held for the whole call, not just for the look-up, so shutdown
    // cannot get past Gate::close() while the function still uses the connection.
    gate->run([&] {
      if (std::shared_ptr<Connection> self = weak.lock()) {
        std::forward<Function>(function)(self);
        reached = true;
      }
    });
    return reached;
  }

  // Queues `function(connection)` on the connection's strand, if the server and the connection
  // are still there.
  template <class Function>
  static bool post(const std::shared_ptr<Gate>& gate, const std::weak_ptr<Connection>& weak, Function&& function) {
    // True means queued, not done. The connection may close before the queued function runs, which
    // is why the methods called this way look at m_state first. The lambda holds `self`, so the
    // object itself outlasts the wait.
    return reach(gate, weak, [&](const std::shared_ptr<Connection>& self) {
      asio::post(self->m_stream.get_executor(),
                 [self, function = std::forward<Function>(function)]() mutable { function(*self); });
    });
  }

 private:
  // A request takes the connection from idle through reading and handling to writing or streaming
  // and back to idle. A small answer sent whole by answer_now skips writing. A stream passes
  // through writing once its last chunk is out. closed is final. Read and changed on the strand
  // only, while network threads run.
  enum class State { idle, reading, handling, writing, streaming, closed };

  void wait_for_request();
  void read_head();
  void on_head(beast::error_code ec);
  void read_body();
  void on_body(beast::error_code ec);
  void dispatch_request();
  void answer_now(Response response, bool keep_alive);
  void finish_answer(const std::shared_ptr<std::string>& bytes, std::size_t sent, int error, bool keep_alive);
  void write_response(Response response);
  void write_simple(std::uint16_t status, std::string body);
  void after_write(bool keep_alive);
  // The completion of an answer's write: the connection ends on a failure, else goes on.
  auto then_after_write(bool keep_alive) {
    return [self = shared_from_this(), keep_alive](beast::error_code ec, std::size_t) {
      if (ec) {
        self->close();
        return;
      }
      self->after_write(keep_alive);
    };
  }
  void watch_peer();
  void write_next_chunk();
  void on_shutdown();
  void refuse_and_close(std::uint16_t status, std::string body);
  void linger();
  void discard();

  Server::Impl* m_server;
  beast::tcp_stream m_stream;
  // Holds bytes received but not yet parsed. It outlives a single request, so what came in after
  // one request's end is the start of the next.
  beast::flat_buffer m_buffer;
  std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
  std::string m_peer;
  State m_state = State::idle;
  // Belongs to the strand. A handler's thread works with the copy taken in dispatch_request
  // instead.
  bool m_keep_alive = true;
  bool m_head_request = false;
  std::shared_ptr<void> m_message;  // the answer being written, kept alive for the write
  // A handler's thread writes a small answer itself (answer_now), sparing the hand-off to the
  // network thread before the peer has it; this keeps the socket from being closed, and its
  // descriptor reused, under that write.
  std::mutex m_socket_mutex;
  bool m_socket_closed = false;  // guarded by m_socket_mutex

  // Streaming.
  std::shared_ptr<StreamImpl> m_current_stream;
  // Chunks already framed for the wire, in order, waiting for the write in progress to end.
  std::deque<std::string> m_chunks;
  // True while the stream's head or a chunk is being written; the next write starts only when it
  // is false.
  bool m_chunk_writing = false;
  // Set once the terminating chunk is queued. From then on no more data is taken.
  bool m_stream_finishing = false;
  bool m_watching = false;
  // The last chunk is out but the watch read has not ended; its completion then carries on with
  // after_write.
  bool m_after_watch = false;
  std::array<char, 512> m_scratch{};
};

// The handler's end of a streamed answer, usable from any thread and for as long as the handler
// likes. It keeps no connection alive. Its mutex guards the closed flag and the callbacks, and is
// released before work is posted or a callback runs.
class StreamImpl : public Stream {
 public:
  StreamImpl(std::weak_ptr<Connection> connection, std::shared_ptr<Gate> gate)
      : m_connection(std::move(connection)), m_gate(std::move(gate)) {}

  bool write(std::string data) override {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) {
        return false;
      }
    }
    // True says the chunk was queued on the strand, not that the peer got it. False says the
    // stream, the connection or the server is gone, which tells a producer to stop.
    return Connection::post(m_gate, m_connection,
                            [data = std::move(data)](Connection& connection) mutable { connection.queue_chunk(std::move(data)); });
  }

  void close() override {
    // Only the caller that actually ends the stream goes on to queue the terminating chunk. When
    // the connection closed first it has called mark_closed itself, and there is nothing left to
    // write to.
    if (!mark_closed()) {
      return;
    }
    Connection::post(m_gate, m_connection, [](Connection& connection) { connection.finish_stream(); });
  }

  bool closed() const override {
    std::lock_guard lock(m_mutex);
    return m_closed;
  }

  void on_close(std::function<void()> callback) override {
    {
      std::lock_guard lock(m_mutex);
      if (!m_closed) {
        m_callbacks.push_back(std::move(callback));
        return;
      }
    }
    // The stream had already ended, so the callback runs at once on the caller's thread. The lock
    // is released by now, so the callback may call closed() or write() without deadlocking.
    callback();
  }

  // Marks the stream ended and runs the callbacks; false when it had ended already.
  bool mark_closed() {
    std::vector<std::function<void()>> callbacks;
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) {
        return false;
      }
      m_closed = true;
      // Taking the callbacks out under the lock makes each run once. They run below without it, on
      // the thread that ended the stream; that is a network thread when the peer went away, so
      // they should not block.
      callbacks.swap(m_callbacks);
    }
    for (auto& callback : callbacks) {
      callback();
    }
    return true;
  }

 private:
  std::weak_ptr<Connection> m_connection;
  std::shared_ptr<Gate> m_gate;
  mutable std::mutex m_mutex;
  bool m_closed = false;
  std::vector<std::function<void()>> m_callbacks;
};

void Connection::wait_for_request() {
  // Reached after each kept-alive answer as well, so during shutdown a connection ends here
  // instead of waiting for another request.
  if (m_server->stopping.load()) {
    close();
    return;
  }
  m_state = State::idle;
  // Part of the next request is here already, perhaps kept by watch_peer. Waiting for a first byte
  // could then hang until the idle limit, so the head is read straight away.
  if (m_buffer.size() > 0) {
    read_head();
    return;
  }
  m_stream.expires_after(m_server->options.idle_timeout);
  m_stream.async_read_some(m_buffer.prepare(4096), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec || n == 0) {
      self->close();
      return;
    }
    self->m_buffer.commit(n);
    // The connection may have been closed while this completion was queued. read_head would set
    // the state back to reading and revive it.
    if (self->m_state == State::closed) {
      return;
    }
    self->read_head();
  });
}

void Connection::read_head() {
  m_state = State::reading;
  // A Beast parser serves a single message, so each request gets a new one. The limits must be set
  // before the first byte is parsed.
  m_parser.emplace();
  m_parser->header_limit(static_cast<std::uint32_t>(m_server->options.max_header_bytes));
  m_parser->body_limit(m_server->options.max_body_bytes);
  // The limit is a deadline for the whole head, not for each read, so a client sending it byte by
  // byte gains no extra time.
  m_stream.expires_after(m_server->options.header_timeout);
  bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
}

void Connection::on_head(beast::error_code ec) {
  // The size limit can strike already here: Beast compares a declared Content-Length with it as
  // soon as the head is parsed. A chunked body shows its size only while being read, so on_body
  // has the same case.
  if (ec == bhttp::error::body_limit) {
    refuse_and_close(413, "Payload Too Large");
    return;
  }
  if (ec == bhttp::error::header_limit) {
    refuse_and_close(431, "Request Header Fields Too Large");
    return;
  }
  if (ec) {
    // These errors mean that the peer is gone, silent or cut off, so no answer is tried. What
    // remains is taken as a head that could not be parsed, and gets a 400.
    if (ec == beast::error::timeout || ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      LOG(Level::debug, k_target, "connection ended while reading a request head", field("error", ec.message()));
      close();
      return;
    }
    LOG(Level::debug, k_target, "malformed request head", field("error", ec.message()));
    refuse_and_close(400, "Bad Request");
    return;
  }
  const auto& head = m_parser->get();
  const auto expect = head.find(bhttp::field::expect);
  if (expect != head.end() && iequals(trim_ows(std::string_view(expect->value().data(), expect->value().size())),
                                          "100-continue")) {
    // The client may hold its body back until it sees this interim answer, so it must be written
    // before the body is read. m_message keeps it alive while the write runs.
    auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(bhttp::status::continue_, head.version());
    m_message = interim;
    m_stream.expires_after(m_server->options.body_timeout);
    bhttp::async_write(m_stream, *interim, [self = shared_from_this()](beast::error_code wec, std::size_t) {
      if (wec) {
        self->close();
        return;
      }
      self->read_body();
    });
    return;
  }
  read_body();
}

void Connection::read_body() {
  m_stream.expires_after(m_server->options.body_timeout);
  // Goes on with the parser that read the head, so only the body is still to come, beginning with
  // what is already in m_buffer.
  bhttp::async_read(m_stream, m_buffer, *m_parser,
                    [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
}

void Connection::on_body(beast::error_code ec) {
  if (ec == bhttp::error::body_limit) {
    refuse_and_close(413, "Payload Too Large");
    return;
  }
  if (ec) {
    LOG(Level::debug, k_target, "request body not read whole", field("error", ec.message()));
    if (ec == beast::error::timeout || ec == asio::error::eof || ec == bhttp::error::end_of_stream ||
        ec == bhttp::error::partial_message || ec == asio::error::operation_aborted) {
      close();
    } else {
      refuse_and_close(400, "Bad Request");
    }
    return;
  }
  // Ends the body's deadline; no limit set here applies to the time the handler takes.
  m_stream.expires_never();
  dispatch_request();
}

void Connection::dispatch_request() {
  if (m_state == State::closed) {
    return;
  }
  m_state = State::handling;
  // Takes the message out of the parser, which is then dropped so that the next read_head starts
  // afresh.
  bhttp::request<bhttp::string_body> message = m_parser->release();
  m_parser.reset();
  m_keep_alive = message.keep_alive();
  m_head_request = message.method() == bhttp::verb::head;

  auto request = std::make_shared<Request>();
  request->method = std::string(message.method_string());
  request->target = std::string(message.target());
  // "/a/b?x=1" gives the path "/a/b" and the query "x=1"; without a '?' the whole target is the
  // path. Nothing is percent-decoded here, so the router compares the path as it was sent.
  const std::size_t q = request->target.find('?');
  request->path = request->target.substr(0, q);
  if (request->path.empty()) {
    request->path = "/";
  }
  if (q != std::string::npos) {
    request->query = request->target.substr(q + 1);
  }
  for (const auto& f : message) {
    request->headers.push_back(Header{std::string(f.name_string()), std::string(f.value())});
  }
  request->body = std::move(message.body());
  request->peer = m_peer;

  // Nothing else touches the socket while the request is handled: no read is pending, and the
  // network thread only closes it (at shutdown) or marks the connection not to be kept alive,
  // which `stopping` tells the handler's thread as well.
  Responder responder([weak = weak_from_this(), gate = m_server->gate, keep_alive = m_keep_alive,
                       head = m_head_request](Response response) {
    // Chooses who writes. Streams, answers to HEAD and bodies above 65536 bytes go to the strand;
    // a body of exactly 65536 bytes is still written on this thread. `head` and `keep_alive` are
    // copies, as the members belong to the strand.
    if (response.start || response.head_only_length || head || response.body.size() > k_max_direct_answer) {
      post(gate, weak, [response = std::move(response)](Connection& self) mutable { self.write_response(std::move(response)); });
      return;
    }
    reach(gate, weak,
          [&](const std::shared_ptr<Connection>& self) { self->answer_now(std::move(response), keep_alive); });
  });
  // Holding `self` keeps the connection alive while the handler runs. The plain server pointer
  // stays valid because shutdown() joins the pool before the Server is destroyed.
  m_server->pool.post([server = m_server, request, responder, self = shared_from_this()]() mutable {
    try {
      server->handler(*request, responder);
    } catch (const std::exception& e) {
      LOG(Level::error, k_target, "request handler failed", field("error", e.what()));
      // If the handler answered before it threw, the Responder drops this 500, so the peer never
      // gets two answers.
      responder.send(Response::empty(500));
    }
  });
}

// On the handler's thread: the answer goes out at once as far as the socket takes it, and the
// network thread finishes it (the rest, then the next request) in finish_answer.
void Connection::answer_now(Response response, bool keep_alive) {
  keep_alive = keep_alive && !m_server->stopping.load();
  bhttp::response<bhttp::string_body> message = plain_message(std::move(response), keep_alive);
  // Shared, because the part the socket does not take now must stay in memory until finish_answer
  // has written it.
  auto bytes = std::make_shared<std::string>(serialized(message));
  std::size_t sent = 0;
  int error = 0;
  {
    std::lock_guard lock(m_socket_mutex);
    // Checked under the same mutex that close() holds while closing the socket. Without it the
    // descriptor could already belong to another connection, which would then receive this answer.
    if (m_socket_closed) {
      return;
    }
    sent = send_now(m_stream.socket().native_handle(), *bytes, error);
  }
  // Posted even when everything was sent or the write failed: the state, closing and the next read
  // belong to the strand.
  asio::post(m_stream.get_executor(), [self = shared_from_this(), bytes, sent, error, keep_alive] {
    self->finish_answer(bytes, sent, error, keep_alive);
  });
}

void Connection::finish_answer(const std::shared_ptr<std::string>& bytes, std::size_t sent, int error,
                               bool keep_alive) {
  // The connection may have been closed between the direct write and this call; nothing is left to
  // finish then.
  if (m_state == State::closed) {
    return;
  }
  if (error != 0) {
    LOG(Level::debug, k_target, "answer not written", field("error", std::strerror(error)));
    close();
    return;
  }
  if (sent == bytes->size()) {
    after_write(keep_alive);
    return;
  }
  // With 10000 bytes of which 6000 went out, the buffer below starts at offset 6000 and covers the
  // last 4000. m_message holds the string until the write is over.
  m_state = State::writing;
  m_message = bytes;
  m_stream.expires_after(m_server->options.body_timeout);
  asio::async_write(m_stream, asio::buffer(*bytes) + sent, then_after_write(keep_alive));
}

void Connection::write_response(Response response) {
  if (m_state == State::closed) {
    return;
  }
  const bool keep_alive = m_keep_alive && !m_server->stopping.load();
  m_state = State::writing;
  m_stream.expires_after(m_server->options.body_timeout);
  const auto status = static_cast<bhttp::status>(response.status);

  if (response.start) {
    // The body type is empty because only the head is written from this message; queue_chunk
    // frames the body by hand to match the chunked encoding announced here.
    auto head = std::make_shared<bhttp::response<bhttp::empty_body>>(status, 11);
    for (const Header& h : response.headers) {
      head->insert(h.name, h.value);
    }
    head->chunked(true);
    head->keep_alive(keep_alive);
    auto serializer = std::make_shared<bhttp::response_serializer<bhttp::empty_body>>(*head);
    // The serializer refers to the head and the asynchronous write to the serializer, so both have
    // to live until the write completes.
    m_message = std::make_shared<std::pair<decltype(head), decltype(serializer)>>(head, serializer);
    m_current_stream = std::make_shared<StreamImpl>(weak_from_this(), m_server->gate);
    // The head has now told the peer whether the connection stays open. Keeping the same decision
    // here lets the end of the stream act on it.
    m_keep_alive = keep_alive;
    m_state = State::streaming;
    // Counts the head as a write in progress, so chunks arriving early are queued behind it and
    // not written into it.
    m_chunk_writing = true;
    bhttp::async_write_header(m_stream, *serializer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->m_chunk_writing = false;
      if (ec) {
        self->close();
        return;
      }
      // A stream may stay silent for long, so no deadline runs between writes; write_next_chunk
      // sets one for each chunk.
      self->m_stream.expires_never();
      self->watch_peer();
      self->write_next_chunk();
    });
    // The handler may write at once; its chunks queue behind the head.
    auto start = std::move(response.start);
    // A separate reference, since close() may reset m_current_stream before the pool gets to run
    // `start`.
    std::shared_ptr<Stream> stream = m_current_stream;
    m_server->pool.post([start = std::move(start), stream] { start(stream); });
    return;
  }

  if (response.head_only_length || m_head_request) {
    auto message = std::make_shared<bhttp::response<bhttp::empty_body>>(status, 11);
    for (const Header& h : response.headers) {
      message->insert(h.name, h.value);
    }
    // set replaces a Content-Length the handler may have put in. Without a head_only_length, as
    // when an empty 404 answers a HEAD request, the length sent is 0.
    message->set(bhttp::field::content_length, std::to_string(response.head_only_length.value_or(0)));
    message->keep_alive(keep_alive);
    m_message = message;
    bhttp::async_write(m_stream, *message, then_after_write(keep_alive));
    return;
  }

  auto message = std::make_shared<bhttp::response<bhttp::string_body>>(plain_message(std::move(response), keep_alive));
  m_message = message;
  bhttp::async_write(m_stream, *message, then_after_write(keep_alive));
}

void Connection::after_write(bool keep_alive) {
  // The write is over, so the memory it used can go. Releasing it earlier would pull the buffers
  // from under the pending operation.
  m_message.reset();
  if (!keep_alive) {
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    close();
    return;
  }
  // Closes the loop: the same connection now waits for its next request, or starts at once on
  // bytes already buffered.
  wait_for_request();
}

// While an answer streams, the client sends nothing (no pipelining is expected); a read that
// ends tells that it went away. Early bytes of a next request are kept.
void Connection::watch_peer() {
  if (m_watching || m_state != State::streaming) {
    return;
  }
  // Bounds what a client can make the server store while an answer streams. Watching stops at this
  // size, and a peer that leaves afterwards shows only when a chunk cannot be written.
  if (m_buffer.size() >= m_server->options.max_header_bytes) {
    return;
  }
  m_watching = true;
  // Reads from the socket itself and not through the tcp_stream, so this read has no time limit of
  // its own and may stay pending as long as the stream lasts.
  m_stream.socket().async_read_some(asio::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec,
                                                                                        std::size_t n) {
    self->m_watching = false;
    // The stream ended while the read was pending. The read may still have got data before it was
    // cancelled; those bytes belong to the next request and must be kept. An error here is usually
    // the cancellation itself and is not taken for a lost peer.
    if (self->m_state != State::streaming) {
      if (!ec && n > 0) {
        auto space = self->m_buffer.prepare(n);
        asio::buffer_copy(space, asio::buffer(self->m_scratch.data(), n));
        self->m_buffer.commit(n);
      }
      // The last chunk left the rest to this handler. exchange clears the flag so that after_write
      // runs once.
      if (std::exchange(self->m_after_watch, false) && self->m_state != State::closed) {
        self->after_write(self->m_keep_alive);
      }
      return;
    }
    if (ec) {
      self->close();
      return;
    }
    auto space = self->m_buffer.prepare(n);
    asio::buffer_copy(space, asio::buffer(self->m_scratch.data(), n));
    self->m_buffer.commit(n);
    self->watch_peer();
  });
}

void Connection::queue_chunk(std::string data) {
  // Empty data must not get through: framed as a chunk it would read "0", which ends the body in
  // chunked encoding.
  if (m_state != State::streaming || m_stream_finishing || data.empty()) {
    return;
  }
  // A chunk is its size in hexadecimal, a line break, the data and another line break: 26 bytes of
  // data start with "1a".
  m_chunks.push_back(fmt::format("{:x}\r\n", data.size()) + std::move(data) + "\r\n");
  if (!m_chunk_writing) {
    write_next_chunk();
  }
}

void Connection::finish_stream() {
  if (m_state != State::streaming || m_stream_finishing) {
    return;
  }
  // Set before the terminating chunk is queued, so nothing can be added behind it and
  // write_next_chunk can recognise it as the last.
  m_stream_finishing = true;
  m_chunks.emplace_back("0\r\n\r\n");
  if (!m_chunk_writing) {
    write_next_chunk();
  }
}

void Connection::write_next_chunk() {
  // One write at a time: an asynchronous write may take several steps, and a second one started
  // meanwhile could mix its bytes into the first.
  if (m_chunk_writing || m_state != State::streaming) {
    return;
  }
  if (m_chunks.empty()) {
    return;
  }
  m_chunk_writing = true;
  auto chunk = std::make_shared<std::string>(std::move(m_chunks.front()));
  m_chunks.pop_front();
  // Once finishing, nothing more is queued, so an empty queue means that the chunk just taken is
  // the terminator.
  const bool last = m_stream_finishing && m_chunks.empty();
  m_stream.expires_after(m_server->options.body_timeout);
  asio::async_write(m_stream, asio::buffer(*chunk), [self = shared_from_this(), chunk, last](beast::error_code ec,
                                                                                            std::size_t) {
    self->m_chunk_writing = false;
    self->m_stream.expires_never();
    if (ec) {
      self->close();
      return;
    }
    if (last) {
      self->m_current_stream.reset();
      self->m_stream_finishing = false;
      // Leaving the streaming state first is what makes the watch handler treat its cancelled read
      // as the end of the stream and not as a lost peer.
      self->m_state = State::writing;
      if (self->m_watching) {
        // The watch read is still pending on the buffer: the next request is read once it ends.
        self->m_after_watch = true;
        beast::error_code ignored;
        self->m_stream.socket().cancel(ignored);
        return;
      }
      self->after_write(self->m_keep_alive);
      return;
    }
    self->write_next_chunk();
  });
}

void Connection::on_shutdown() {
  switch (m_state) {
    case State::idle:
      close();
      break;
    case State::streaming:
      m_keep_alive = false;
      if (m_current_stream) {
        // Runs the handler's close callbacks and queues the terminating chunk behind those already
        // waiting. The peer thus gets a complete answer before after_write closes the connection.
        m_current_stream->close();
      }
      break;
    case State::reading:
    case State::handling:
    case State::writing:
      // For a request still being read, dispatch_request sets this flag anew from the message.
      // `stopping`, set before this call was queued, then still makes its answer the last.
      m_keep_alive = false;
      break;
    case State::closed:
      break;
  }
}

void Connection::refuse_and_close(std::uint16_t status, std::string body) {
  m_state = State::writing;
  auto message = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(status), 11);
  message->set(bhttp::field::content_type, "text/plain; charset=utf-8");
  message->body() = std::move(body);
  message->prepare_payload();
  // The unread rest of the refused request could not be told from a new one, so the connection
  // cannot be used again.
  message->keep_alive(false);
  m_message = message;
  m_stream.expires_after(m_server->options.header_timeout);
  bhttp::async_write(m_stream, *message, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->close();
      return;
    }
    self->linger();
  });
}

// After refusing a request whose body was not read, let the client see the answer: stop sending,
// then discard what it still sends for a short while before closing (closing with unread data
// would reset the connection and could lose the answer).
void Connection::linger() {
  beast::error_code ignored;
  m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  // One deadline for all the reads in discard(), which does not renew it: a client that keeps
  // sending is cut off after two seconds.
  m_stream.expires_after(std::chrono::seconds(2));
  discard();
}

void Connection::discard() {
  m_stream.async_read_some(asio::buffer(m_scratch), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
    if (ec || n == 0) {
      self->close();
      return;
    }
    self->discard();
  });
}

void Connection::close() {
  if (m_state == State::closed) {
    return;
  }
  // Set before anything else, so that callbacks run below and completions still queued find the
  // connection closed and leave it alone.
  m_state = State::closed;
  if (m_current_stream) {
    // Ends the stream without queuing a terminating chunk: the socket is about to go, and the peer
    // should see the body as cut short.
    m_current_stream->mark_closed();
    m_current_stream.reset();
  }
  {
    // Waits for a write in answer_now to finish. That write never blocks on the socket, so the
    // wait is brief.
    std::lock_guard lock(m_socket_mutex);
    m_socket_closed = true;
    beast::error_code ignored;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    m_stream.close();
  }
  // Comes last, since it drops the server's reference and may let shutdown() go on.
  m_server->forget(shared_from_this());
}

void Server::Impl::accept() {
  // The new socket is given a strand of its own, on which the connection's handlers then run one
  // at a time whichever network thread picks them up.
  acceptor.async_accept(asio::make_strand(ioc), [self = this](beast::error_code ec, tcp::socket socket) {
    if (ec) {
      // The acceptor was closed, so the chain of accepts ends here. After other errors it goes on
      // with the next accept.
      if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) {
        return;
      }
      LOG(Level::debug, k_target, "accept failed", field("error", ec.message()));
      self->accept();
      return;
    }
    std::shared_ptr<Connection> connection;
    {
      std::lock_guard lock(self->mutex);
      // shutdown() sets the flag and copies the set under this same mutex. A connection is
      // therefore either in that copy or dropped here; none slips in between.
      if (self->stopping) {
        return;
      }
      connection = std::make_shared<Connection>(self, std::move(socket));
      self->connections.insert(connection);
    }
    // Called after the mutex is released: start() may run on this thread at once and, when
    // stopping, reach forget(), which takes the same mutex.
    connection->start();
    self->accept();
  });
}

void Server::Impl::forget(const std::shared_ptr<Connection>& connection) {
  {
    std::lock_guard lock(mutex);
    connections.erase(connection);
  }
  drained.notify_all();
}

Server::Server(const std::string& bind_address, Handler handler, ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(handler), options)) {
  std::string host;
  std::string port;
  // The last colon separates the port, so that IPv6 addresses work: "[::1]:8080" gives the host
  // "[::1]", stripped to "::1" below, and the port "8080".
  const std::size_t colon = bind_address.rfind(':');
  if (colon == std::string::npos) {
    throw BindError("invalid socket address");
  }
  host = bind_address.substr(0, colon);
  port = bind_address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  tcp::resolver resolver(m_impl->ioc);
  beast::error_code ec;
  const auto results = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
  if (ec) {
    throw BindError(ec.message());
  }
  if (results.empty()) {
    throw BindError("could not resolve to any address");
  }
  std::string last_error;
  bool bound = false;
  for (const auto& entry : results) {
    beast::error_code e;
    tcp::acceptor& acceptor = m_impl->acceptor;
    // An earlier address may have failed after its open succeeded, and an open acceptor cannot be
    // opened again.
    if (acceptor.is_open()) {
      acceptor.close(e);
    }
    acceptor.open(entry.endpoint().protocol(), e);
    // Each step runs only if the one before it succeeded. A failure leads to the next resolved
    // address, and the last failure's text ends up in the exception.
    if (!e) {
      // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
      acceptor.set_option(asio::socket_base::reuse_address(true), e);
    }
    if (!e) {
      acceptor.bind(entry.endpoint(), e);
    }
    if (!e) {
      acceptor.listen(asio::socket_base::max_listen_connections, e);
    }
    if (!e) {
      bound = true;
      break;
    }
    last_error = e.message();
  }
  if (!bound) {
    // No network thread has been started yet, and ~Server does not run for an object whose
    // constructor throws.
    throw BindError(last_error);
  }
  m_impl->accept();
  // At least one thread even when the option is 0; with none, nothing would ever be accepted.
  const std::size_t n = std::max<std::size_t>(1, options.network_threads);
  for (std::size_t i = 0; i < n; ++i) {
    m_impl->threads.emplace_back([impl = m_impl.get()] { impl->ioc.run(); });
  }
}

Server::~Server() { shutdown(); }

std::uint16_t Server::port() const noexcept {
  beast::error_code ec;
  // With a bind address ending in ":0" this is the port the system picked. Once the acceptor is
  // closed the look-up fails and the result is 0.
  return m_impl->acceptor.local_endpoint(ec).port();
}

void Server::post(std::function<void()> task) { m_impl->pool.post(std::move(task)); }

void Server::shutdown() {
  Impl& impl = *m_impl;
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.shut_down) {
      return;
    }
    impl.shut_down = true;
    impl.stopping.store(true);
    // Works on a copy because closing a connection calls forget(), which takes the mutex and
    // erases from the set.
    open.assign(impl.connections.begin(), impl.connections.end());
  }
  asio::post(impl.acceptor.get_executor(), [self = m_impl.get()] {
    beast::error_code ignored;
    self->acceptor.close(ignored);
  });
  for (const auto& connection : open) {
    connection->begin_shutdown();
  }
  // Drops the extra references, so that connections ending during the wait are freed then and not
  // at the end of shutdown.
  open.clear();
  {
    std::unique_lock lock(impl.mutex);
    // Each forget() wakes this wait, which ends early once the set is empty.
    impl.drained.wait_for(lock, impl.options.shutdown_grace, [&] { return impl.connections.empty(); });
    open.assign(impl.connections.begin(), impl.connections.end());
  }
  if (!open.empty()) {
    LOG(Level::info, k_target, "closing connections still open after the shutdown grace period",
        field("connections", open.size()));
  }
  for (const auto& connection : open) {
    connection->force_close();
  }
  open.clear();
  {
    std::unique_lock lock(impl.mutex);
    // The forced closes are only queued on the strands, so they get up to two seconds to run. What
    // is left even then is closed further down, on this thread.
    impl.drained.wait_for(lock, std::chrono::seconds(2), [&] { return impl.connections.empty(); });
  }
  // The network threads stop first, so no request reaches the pool once it is joined; the
  // handlers still running may answer, which only queues work on the stopped io_context.
  impl.work.reset();
  impl.ioc.stop();
  for (std::thread& t : impl.threads) {
    t.join();
  }
  impl.threads.clear();
  impl.pool.join();
  // Comes after the pool is joined, so the handlers that were still running could use the gate.
  // Responders and streams kept elsewhere now find it shut.
  impl.gate->close();
  // This thread alone runs the io_context now: close what is left (the acceptor too, in case its
  // close was still queued) and run every handler that is queued or that closing completes, so
  // none outlives the server holding a connection.
  {
    beast::error_code ignored;
    impl.acceptor.close(ignored);
  }
  {
    std::lock_guard lock(impl.mutex);
    open.assign(impl.connections.begin(), impl.connections.end());
  }
  for (const auto& connection : open) {
    connection->close();
  }
  open.clear();
  // A stopped io_context runs nothing until it is restarted.
  impl.ioc.restart();
  // A handler may queue others, and poll() leaves the io_context stopped when it runs out of work,
  // hence the restart each round. The loop ends with a round that ran nothing.
  while (impl.ioc.poll() > 0) {
    impl.ioc.restart();
  }
  std::lock_guard lock(impl.mutex);
  impl.connections.clear();
}

// ---- extraction ---------------------------------------------------------------------------------

namespace {

// The lead byte gives the number of continuation bytes n and the first bits of the code point;
// each continuation byte adds six more. C3 A9 gives n = 1 and 3, then 3 * 64 + 41 = 233, which is
// U+00E9.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The text ends in the middle of a character.
      if (i + k >= s.size()) {
        return false;
      }
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) {
        return false;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than needed (C0 AF would be '/' in two bytes), values
    // above 0x10FFFF, and surrogates such as ED A0 80, which is 0xD800.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two digits must follow the '%': "%41" has them and gives 4 * 16 + 1 = 65, 'A', while "%4"
      // is refused.
      if (i + 2 >= text.size()) {
        throw MessageError("invalid percent-encoding");
      }
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi < 0 || lo < 0) {
        throw MessageError("invalid percent-encoding");
      }
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the decoded bytes, since escapes can produce any byte and a single character may
  // span several of them, as in "%C3%A9".
  if (!valid_utf8(out)) {
    throw MessageError("invalid UTF-8 in form data");
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  // With `<=` the loop also looks at an empty piece after a final '&', which is skipped. Once the
  // last piece is taken, start is size + 1 and the loop ends.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) {
      end = text.size();
    }
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        pairs.emplace_back(form_decode(piece), std::string());
      } else {
        // Splits before decoding, so an escaped '&' or '=' stays part of the data. Only the first
        // '=' counts: "a=b=c" gives "a" and "b=c".
        pairs.emplace_back(form_decode(piece.substr(0, eq)), form_decode(piece.substr(eq + 1)));
      }
    }
    start = end + 1;
  }
  return pairs;
}

// An absent field gives nullopt, a present but empty one an empty string. A repeated field throws
// MessageError instead of letting one value win, so callers have to be ready for it.
std::optional<std::string> single_field(const std::vector<std::pair<std::string, std::string>>& pairs,
                                        std::string_view name) {
  std::optional<std::string> value;
  for (const auto& [key, v] : pairs) {
    if (key == name) {
      if (value) {
        throw MessageError(fmt::format("duplicate field `{}`", name));
      }
      value = v;
    }
  }
  return value;
}

bool has_media_type(const Request& request, std::string_view media_type) {
  const std::optional<std::string_view> value = request.header("Content-Type");
  if (!value) {
    return false;
  }
  std::string_view type = *value;
  // Parameters do not count: "application/json; charset=utf-8" matches "application/json". Without
  // a ';' find gives npos and substr keeps the whole value.
  type = trim_ows(type.substr(0, type.find(';')));
  return iequals(type, media_type);
}

std::variant<std::vector<std::pair<std::string, std::string>>, Response> form_body(const Request& request) {
  if (!has_media_type(request, "application/x-www-form-urlencoded")) {
    return Response::text(415, "Unsupported Media Type: expected `Content-Type: application/x-www-form-urlencoded`");
  }
  try {
    return parse_form(request.body);
  } catch (const std::exception& e) {
    return Response::text(422, fmt::format("Failed to deserialize form body: {}", e.what()));
  }
}

std::variant<json::Document, Response> json_body(const Request& request) {
  if (!has_media_type(request, "application/json")) {
    return Response::text(415, "Unsupported Media Type: expected `Content-Type: application/json`");
  }
  try {
    return json::Document::parse(request.body);
  } catch (const std::exception& e) {
    std::string reason = e.what();
    // Keeps the answer short however long the parser's message is.
    if (reason.size() > 200) {
      reason.resize(200);
    }
    return Response::text(400, fmt::format("Failed to parse the request body as JSON: {}", reason));
  }
}

bool accepts(const Request& request, std::string_view media_type) {
  const std::vector<std::string_view> values = request.headers_named("Accept");
  // No Accept header means that the client takes anything. A header that is present but empty
  // names no range and so ends in false.
  if (values.empty()) {
    return true;
  }
  const std::string_view major = media_type.substr(0, media_type.find('/'));
  for (std::string_view value : values) {
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string_view::npos) {
        end = value.size();
      }
      std::string_view item = value.substr(start, end - start);
      start = end + 1;
      std::string_view range = trim_ows(item.substr(0, item.find(';')));
      bool zero = false;
      for (std::size_t semi = item.find(';'); semi != std::string_view::npos; semi = item.find(';', semi + 1)) {
        // For the last parameter the inner find gives npos; the count is then huge and substr cuts
        // it at the end of the item.
        std::string_view param = trim_ows(item.substr(semi + 1, item.find(';', semi + 1) - semi - 1));
        if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
          const std::string_view q = trim_ows(param.substr(2));
          // Only zeros and dots means a weight of zero, that is "not acceptable": "0" and "0.000"
          // count, "0.5" does not. Other weights are not compared, as the question is only whether
          // the type is accepted.
          zero = !q.empty() && q.find_first_not_of("0.") == std::string_view::npos;
        }
      }
      if (zero || range.empty()) {
        continue;
      }
      if (range == "*/*" || iequals(range, media_type)) {
        return true;
      }
      if (range.size() == major.size() + 2 && iequals(range.substr(0, major.size()), major) &&
          range.substr(major.size()) == "/*") {
        return true;
      }
    }
  }
  return false;
}

}  // namespace platform::http_server
