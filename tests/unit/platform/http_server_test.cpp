/*
 * Tests the HTTP server over real loopback sockets, and the helpers that read forms, bodies and
 * headers from a request. Requests are written as raw text through the Raw client, pass through
 * the server's handler into a Router, and are answered through a Responder, at once, from another
 * thread or as an open stream. The time and size limits come from quick_options, and the waits in
 * the tests are chosen around those values, so the two must change together. What a handler refers
 * to is declared before its server, since it has to exist for as long as handlers can run.
 */
#include "platform/http_server.hpp"
#include "platform/json_codec.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using platform::http_server::Request;
using platform::http_server::Responder;
using platform::http_server::Response;
using platform::http_server::Router;
using platform::http_server::Server;
using platform::http_server::ServerOptions;

// A raw client socket: the tests need to send malformed, slow and partial requests.
class Raw {
 public:
  // `receive_buffer` (bytes, when not 0) keeps the socket from taking in much the test does not read.
  explicit Raw(std::uint16_t port, int receive_buffer = 0) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because the size of the receive window is settled as the connection is
    // made.
    if (receive_buffer > 0) {
      ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      // A constructor cannot return a failure, so it is recorded here; later calls on this socket
      // then find it unconnected.
      ADD_FAILURE() << "connect failed";
    }
  }
  ~Raw() {
    // abort has already closed the socket and left -1, which must not be closed again.
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }

  // Goes away with a reset, as a peer that crashed does, so that writing to it fails.
  void abort() {
    // Lingering for 0 seconds makes close drop the connection with a reset instead of the usual
    // orderly end.
    const linger now{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    ::close(m_fd);
    m_fd = -1;
  }

  // Loops because the kernel may take only part of the data. MSG_NOSIGNAL turns writing to a
  // closed peer into a false result, where SIGPIPE would end the whole test process.
  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(m_fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `done` says the text so far is complete, the peer closes, or the time is up.
  std::string read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit = 5s) {
    // One deadline for all the reads together, so a peer that trickles bytes cannot stretch the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(m_in)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      char buffer[65536];
      const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
      // 0 is an orderly close and a negative result an error such as a reset; both count as
      // closed.
      if (n <= 0) {
        m_closed = true;
        break;
      }
      m_in.append(buffer, static_cast<std::size_t>(n));
    }
    // The text stays in m_in, so the next call carries on from it and sees the earlier bytes
    // again; response() is what clears it.
    return m_in;
  }

  // One whole answer with a Content-Length (or the peer's close).
  std::string response(bool head_only = false) {
    // The answer is complete at the blank line when no body is to come. The caller must say so for
    // HEAD, whose Content-Length announces a body that is not sent.
    std::string text = read_until([head_only](const std::string& s) {
      const std::size_t end = s.find("\r\n\r\n");
      if (end == std::string::npos) {
        return false;
      }
      if (head_only) {
        return true;
      }
      // A match behind the blank line lies in the body or in a later answer, so it does not count
      // as a header.
      const std::size_t cl = s.find("Content-Length: ");
      if (cl == std::string::npos || cl > end) {
        return true;
      }
      // 16 is the length of "Content-Length: " and 4 that of the blank line. For the body "hello"
      // the text must reach 5 bytes past the blank line; stoul stops at the line's end.
      return s.size() >= end + 4 + std::stoul(s.substr(cl + 16));
    });
    // Drops everything read, including bytes of a following answer, so tests that send several
    // requests at once use read_until instead.
    m_in.clear();
    return text;
  }

  // True when the peer closed the connection within the time.
  bool closed_within(std::chrono::milliseconds limit) {
    // Reads and keeps whatever arrives in the meantime, since the close can only be seen after the
    // data before it.
    read_until([this](const std::string&) { return m_closed; }, limit);
    return m_closed;
  }

 private:
  int m_fd = -1;
  std::string m_in;
  bool m_closed = false;
};

// Each header line in `extra` must bring its own CRLF; the last one here is the blank line that
// ends the head.
std::string get(std::string_view path, std::string_view extra = "") {
  return std::string("GET ") + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

// /echo answers with the body's size and the query, so "abc" sent to /echo?a=b gives "3 a=b".
// /hello has two methods, which lets the Allow header of a 405 be checked with more than one.
Router echo_router() {
  Router router;
  router.add("GET", "/hello", [](Request&, Responder r) { r.send(Response::text(200, "hello")); });
  router.add("POST", "/echo", [](Request& q, Responder r) {
    r.send(Response::text(200, std::to_string(q.body.size()) + " " + q.query));
  });
  router.add("POST", "/hello", [](Request&, Responder r) { r.send(Response::empty(201)); });
  router.add_prefix("/tree", [](Request& q, Responder r) { r.send(Response::text(200, q.path)); });
  return router;
}

// Limits short enough to run into during a test, yet apart from each other, so that a close can be
// put down to one of them: half a second for the head, 2 s for an idle connection.
ServerOptions quick_options() {
  ServerOptions o;
  o.header_timeout = 500ms;
  o.body_timeout = 800ms;
  o.idle_timeout = 2s;
  o.shutdown_grace = 1s;
  o.max_body_bytes = 1000;
  o.workers = 4;
  return o;
}

// The router comes first because the handler uses it through `this`: it is built before the server
// and destroyed after it. For the same reason a Fixture has to stay where it was built. Port 0
// lets the system pick a free port, which tests read with port().
struct Fixture {
  Router router = echo_router();
  Server server{"127.0.0.1:0", [this](Request& q, Responder r) { router.dispatch(q, std::move(r)); }, quick_options()};
};

TEST(HttpServer, RoutesAnswerByPathAndMethod) {
  Fixture f;
  struct Case {
    std::string request;
    std::string status_line;
    std::string contains;
  };
  // HEAD is answered by the GET route, with the length of the body but not the body, and is listed
  // in Allow. A prefix matches whole path segments: /tree/a/b belongs to /tree, while /treehouse
  // does not.
  const Case cases[] = {
      {get("/hello"), "HTTP/1.1 200 OK", "\r\n\r\nhello"},
      {"HEAD /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "Content-Length: 5\r\n"},
      {get("/nowhere"), "HTTP/1.1 404 Not Found", ""},
      {"DELETE /hello HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: GET, POST, HEAD"},
      {"PUT /echo HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 405", "Allow: POST\r\n"},
      {get("/tree"), "HTTP/1.1 200", "\r\n\r\n/tree"},
      {get("/tree/a/b?x=1"), "HTTP/1.1 200", "\r\n\r\n/tree/a/b"},
      {get("/treehouse"), "HTTP/1.1 404", ""},
      {"POST /echo?a=b HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.1 200", "\r\n\r\n3 a=b"},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n", "HTTP/1.1 200",
       "\r\n\r\n2 "},
  };
  for (const Case& c : cases) {
    // A connection of its own for each case, so an answer that closes it does not disturb the
    // next.
    Raw raw(f.server.port());
    raw.send(c.request);
    const std::string answer = raw.response(c.request.starts_with("HEAD"));
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.request << "\n" << answer;
    // Where `contains` is empty this holds for whatever was answered, leaving the status line as
    // the check.
    EXPECT_NE(answer.find(c.contains), std::string::npos) << c.request << "\n" << answer;
    if (c.request.starts_with("HEAD")) {
      EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << "a HEAD answer has no body: " << answer;
    }
  }
}

TEST(HttpServer, KeepsTheConnectionAliveBetweenRequests) {
  Fixture f;
  Raw raw(f.server.port());
  for (int i = 0; i < 3; ++i) {
    raw.send(get("/hello"));
    EXPECT_NE(raw.response().find("hello"), std::string::npos) << i;
  }
  // Two requests sent at once are answered in order.
  raw.send(get("/hello") + get("/nowhere"));
  // response() takes one answer and drops the rest, so this waits for the second status instead.
  // The last call of response() emptied the buffer, so both positions belong to the new answers.
  const std::string both = raw.read_until([](const std::string& s) { return s.find("404") != std::string::npos; });
  EXPECT_LT(both.find("200 OK"), both.find("404"));
  // Connection: close is honoured.
  raw.send(get("/hello", "Connection: close\r\n"));
  EXPECT_TRUE(raw.closed_within(2s));
}

// The bodies of the whole answers at the start of `text`, in order.
std::vector<std::string> bodies(const std::string& text) {
  // Walks from answer to answer by Content-Length: `at` is the start of the next head, and each
  // body is cut out by its length rather than searched for.
  std::vector<std::string> out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n\r\n", at);
    const std::size_t cl = text.find("Content-Length: ", at);
    // Also stops when the next length lies behind this head's end, because it would then belong to
    // a later answer.
    if (end == std::string::npos || cl == std::string::npos || cl > end) {
      return out;
    }
    const std::size_t length = std::stoul(text.substr(cl + 16));
    // A body that has not arrived in full is left out, so the caller sees a smaller count and no
    // shortened text.
    if (text.size() < end + 4 + length) {
      return out;
    }
    out.push_back(text.substr(end + 4, length));
    at = end + 4 + length;
  }
}

TEST(HttpServer, AnswersTheSocketCannotTakeAtOnceArriveWholeAndInOrder) {
  // Lets the test decide when /after-reset answers, which must be after its peer has gone.
  std::promise<void> gone_away;
  std::shared_future<void> gone_away_seen = gone_away.get_future().share();
  Router router;
  // The last character of the path fills the body, so /big/c gives 60,000 times c, and answers in
  // the wrong order can be told apart.
  router.add_prefix("/big", [](Request& q, Responder r) { r.send(Response::text(200, std::string(60000, q.path.back()))); });
  router.add("GET", "/after-reset", [&](Request&, Responder r) {
    gone_away_seen.wait();
    r.send(Response::text(200, "nobody reads this"));
  });
  ServerOptions options = quick_options();
  options.body_timeout = 10s;  // the rest of an answer waits for a slow reader on a loaded machine
  Server server("127.0.0.1:0", [&](Request& q, Responder r) { router.dispatch(q, std::move(r)); }, options);

  // Two hundred answers of 60 kB asked for at once and not read for a while: the sockets soon
  // take no more (the kernel buffers a few MB at most), and the rest of each answer waits for
  // the peer.
  constexpr std::size_t k_answers = 200;
  // The small receive buffer makes the server's side fill up sooner.
  Raw raw(server.port(), 4096);
  std::string requests;
  for (std::size_t i = 0; i < k_answers; ++i) {
    requests += get("/big/" + std::string(1, static_cast<char>('a' + i % 26)));
  }
  raw.send(requests);
  // Not reading for a while is what forces the server to keep the rest of its answers.
  std::this_thread::sleep_for(200ms);
  std::size_t each = 0;  // bytes of one answer: all have the same head
  // The end is found by size, 200 times one answer or about 12 MB, as parsing all the text again
  // after every read would be slow.
  const std::vector<std::string> got = bodies(raw.read_until(
      [&](const std::string& s) {
        if (each == 0 && s.find("\r\n\r\n") != std::string::npos) {
          each = s.find("\r\n\r\n") + 4 + 60000;
        }
        return each != 0 && s.size() >= k_answers * each;
      },
      20s));
  // Must end the test, since a wrong count would make the letters expected below meaningless.
  ASSERT_EQ(got.size(), k_answers);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], std::string(60000, static_cast<char>('a' + i % 26))) << i;
  }

  // A peer gone before its answer costs the server nothing.
  {
    Raw gone(server.port());
    gone.send(get("/after-reset"));
    // The order matters: the request has to reach its handler, then the peer resets, and only then
    // may the handler answer, so that the server writes to a connection already gone.
    std::this_thread::sleep_for(50ms);
    gone.abort();
    std::this_thread::sleep_for(50ms);
    gone_away.set_value();
  }
  // A new connection that is served as usual shows that the failed write did not harm the server.
  Raw after(server.port());
  after.send(get("/big/y"));
  EXPECT_EQ(bodies(after.response()), std::vector<std::string>{std::string(60000, 'y')});
}

TEST(HttpServer, RefusesBodiesOverTheLimitAndMalformedRequests) {
  Fixture f;
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
  };
  // The limit is 1000 bytes, so 1001 is refused and 1000 is accepted. A chunked body announces no
  // total; its chunk size 3e9 is hexadecimal for 1001, so the limit must hold there too.
  const Case cases[] = {
      {"announced too long", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'a'),
       "HTTP/1.1 413"},
      {"exactly the limit", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'a'),
       "HTTP/1.1 200"},
      {"chunked past the limit",
       "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'a') +
           "\r\n0\r\n\r\n",
       "HTTP/1.1 413"},
      {"not HTTP", "HELLO\r\n\r\n", "HTTP/1.1 400"},
      {"bad content length", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n", "HTTP/1.1 400"},
  };
  for (const Case& c : cases) {
    Raw raw(f.server.port());
    // The result is ignored, because a server may refuse and close before it has taken the whole
    // body.
    raw.send(c.request);
    const std::string answer = raw.response();
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer;
  }
}

TEST(HttpServer, CutsOffClientsThatSendTooSlowly) {
  Fixture f;
  {
    // A head trickling in a byte at a time outlasts the head limit.
    Raw raw(f.server.port());
    // The head has 32 bytes, so at 100 ms each it would take about 3.2 s against a limit of 500
    // ms. No single byte is late, so the limit has to cover the head as a whole.
    const std::string head = get("/hello");
    const auto start = std::chrono::steady_clock::now();
    bool cut = false;
    for (const char c : head) {
      // Waiting for the close is also the pause between two bytes.
      if (!raw.send(std::string(1, c)) || raw.closed_within(100ms)) {
        cut = true;
        break;
      }
    }
    EXPECT_TRUE(cut || raw.closed_within(1s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    // A body that never arrives whole.
    Raw raw(f.server.port());
    raw.send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
    // Three of ten bytes were sent, so the body limit of 800 ms ends the wait.
    EXPECT_TRUE(raw.closed_within(2s));
  }
  {
    // An idle kept-alive connection is closed after the idle limit, not before.
    Raw raw(f.server.port());
    raw.send(get("/hello"));
    // The answer has to be read first, because the connection counts as idle only after it.
    raw.response();
    // With an idle limit of 2 s the connection must outlast the first second and end within the
    // three that follow.
    EXPECT_FALSE(raw.closed_within(1s));
    EXPECT_TRUE(raw.closed_within(3s));
  }
}

TEST(HttpServer, AnswersFromAnotherThreadAndStreams) {
  // Hands the stream from the server's thread to this one, so that the test can write to it after
  // the handler has returned.
  std::promise<std::shared_ptr<platform::http_server::Stream>> opened;
  std::atomic<bool> closed_seen{false};
  Router router;
  router.add("GET", "/later", [](Request&, Responder r) {
    // The responder is copied into the thread, since the handler returns long before the answer is
    // sent.
    std::thread([r] {
      std::this_thread::sleep_for(50ms);
      r.send(Response::text(200, "late"));
      // A request gets one answer; a second one is dropped, not written behind the first.
      r.send(Response::text(500, "ignored second answer"));
    }).detach();
  });
  router.add("GET", "/events", [&](Request&, Responder r) {
    Response response;
    response.headers.push_back({"Content-Type", "text/event-stream"});
    response.start = [&](std::shared_ptr<platform::http_server::Stream> stream) {
      // Registered before anything is written, so a close cannot come unnoticed. The flag is
      // atomic because the callback may run on another thread.
      stream->on_close([&] { closed_seen = true; });
      stream->write("data: one\n\n");
      opened.set_value(stream);
    };
    r.send(std::move(response));
  });
  Server server("127.0.0.1:0", [&](Request& q, Responder r) { router.dispatch(q, std::move(r)); }, quick_options());

  Raw a(server.port());
  a.send(get("/later"));
  EXPECT_NE(a.response().find("\r\n\r\nlate"), std::string::npos);

  Raw b(server.port());
  b.send(get("/events"));
  // Waits until the stream has been started.
  std::shared_ptr<platform::http_server::Stream> stream = opened.get_future().get();
  std::string text = b.read_until([](const std::string& s) { return s.find("data: one") != std::string::npos; });
  EXPECT_NE(text.find("Transfer-Encoding: chunked"), std::string::npos);
  stream->write("data: two\n\n");
  stream->close();
  // After close a write is refused with false, and its data must not appear in what the client
  // reads.
  EXPECT_FALSE(stream->write("data: three\n\n"));
  // A chunk of size 0 ends a chunked answer; without it the client could not tell where the next
  // answer begins.
  text = b.read_until([](const std::string& s) { return s.find("\r\n0\r\n\r\n") != std::string::npos; });
  EXPECT_NE(text.find("data: two"), std::string::npos);
  EXPECT_EQ(text.find("data: three"), std::string::npos);
  // The callback has to have run by the time the client has seen the last chunk.
  EXPECT_TRUE(closed_seen);
  // The connection goes on after the stream.
  b.send(get("/later"));
  EXPECT_NE(b.read_until([](const std::string& s) { return s.find("late") != std::string::npos; }).find("late"),
            std::string::npos);
}

TEST(HttpServer, ShutdownEndsStreamsAndIdleConnectionsAndWaitsForBusyOnes) {
  // The test holds three connections at once when the server stops: one idle after an answer, one
  // with an open stream, and one whose handler is still working.
  std::promise<std::shared_ptr<platform::http_server::Stream>> opened;
  std::atomic<bool> stream_ended{false};
  Router router;
  router.add("GET", "/events", [&](Request&, Responder r) {
    Response response;
    response.start = [&](std::shared_ptr<platform::http_server::Stream> stream) {
      stream->on_close([&] { stream_ended = true; });
      opened.set_value(stream);
    };
    r.send(std::move(response));
  });
  router.add("GET", "/slow", [](Request&, Responder r) {
    std::this_thread::sleep_for(300ms);
    r.send(Response::text(200, "finished"));
  });
  ServerOptions options = quick_options();
  // Far longer than the test, so it is the shutdown that closes the idle connection and not its
  // time limit.
  options.idle_timeout = 30s;
  Server server("127.0.0.1:0", [&](Request& q, Responder r) { router.dispatch(q, std::move(r)); }, options);

  Raw idle(server.port());
  idle.send(get("/slow"));
  idle.response();
  Raw streaming(server.port());
  streaming.send(get("/events"));
  // Makes certain that the stream is open before the server is stopped.
  opened.get_future().get();
  Raw busy(server.port());
  busy.send(get("/slow"));
  // Gives the request time to reach its handler, which then has about 250 ms of work left, within
  // the grace of 1 s.
  std::this_thread::sleep_for(50ms);

  const auto start = std::chrono::steady_clock::now();
  server.shutdown();
  // The grace of 1 s plus some slack; waiting for the idle limit or for the stream's end would
  // take far longer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(stream_ended);
  // Read after shutdown has returned: the answer was written before the connection was closed.
  EXPECT_NE(busy.response().find("finished"), std::string::npos) << "a request in progress is answered";
  EXPECT_TRUE(idle.closed_within(500ms));
  EXPECT_TRUE(streaming.closed_within(500ms));
}

// Whatever state its connections are in when it stops, a destroyed server lets go of its handler
// (nothing queued keeps it alive), and answers or stream writes that come later are dropped.
TEST(HttpServer, ReleasesEverythingWhenDestroyedWhateverItsConnectionsAreDoing) {
  struct Case {
    const char* name;
    std::string request;  // sent before the server stops; empty: no connection
    bool await_answer;    // read the answer before stopping
  };
  const Case cases[] = {
      {"no connection", "", false},
      {"kept-alive connection after an answer", get("/hello"), true},
      {"head still arriving", "GET /hel", false},
      {"body still arriving", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", false},
      {"handler busy", get("/busy"), false},
      {"answer kept for later", get("/keep"), false},
      {"stream open", get("/events"), false},
  };
  for (const Case& c : cases) {
    // Repeated because what the server is doing at the moment it stops depends on timing.
    for (int round = 0; round < 8; ++round) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      // Owned by the handler alone once it has been moved into the capture below, so `watch`
      // expires exactly when the last copy of the handler is gone.
      auto alive = std::make_shared<int>(0);
      const std::weak_ptr<int> watch = alive;
      std::mutex kept_mutex;
      // These live outside the inner block, so they outlast the server and can be used after it is
      // destroyed.
      std::optional<Responder> kept_responder;
      std::shared_ptr<platform::http_server::Stream> kept_stream;
      std::promise<void> handled;
      bool handled_set = false;
      {
        Router router = echo_router();
        router.add("GET", "/busy", [](Request&, Responder r) {
          std::this_thread::sleep_for(20ms);
          r.send(Response::text(200, "done"));
        });
        router.add("GET", "/keep", [&](Request&, Responder r) {
          std::lock_guard lock(kept_mutex);
          kept_responder = r;
          // A promise may be set once and throws on a second call, so the flag lets just the first
          // one through.
          if (!std::exchange(handled_set, true)) {
            handled.set_value();
          }
        });
        router.add("GET", "/events", [&](Request&, Responder r) {
          Response response;
          response.start = [&](std::shared_ptr<platform::http_server::Stream> stream) {
            std::lock_guard lock(kept_mutex);
            kept_stream = stream;
            if (!std::exchange(handled_set, true)) {
              handled.set_value();
            }
          };
          r.send(std::move(response));
        });
        ServerOptions options = quick_options();
        options.shutdown_grace = 100ms;
        // Declared after the router, so the server is destroyed first and no handler can reach a
        // router that is gone.
        Server server("127.0.0.1:0",
                      [&router, alive = std::move(alive)](Request& q, Responder r) { router.dispatch(q, std::move(r)); },
                      options);
        std::optional<Raw> raw;
        if (!c.request.empty()) {
          raw.emplace(server.port());
          raw->send(c.request);
          if (c.await_answer) {
            raw->response();
          }
          // Here the checks after the block need the responder or stream, so the test waits until
          // the handler has stored it. In the other cases a short pause is enough for the bytes to
          // arrive.
          if (c.request == get("/keep") || c.request == get("/events")) {
            ASSERT_EQ(handled.get_future().wait_for(5s), std::future_status::ready);
          } else {
            std::this_thread::sleep_for(10ms);
          }
        }
      }
      EXPECT_TRUE(watch.expired()) << "the destroyed server still holds its handler";
      std::lock_guard lock(kept_mutex);
      if (kept_responder) {
        // There is nobody left to answer, so all this has to do is return without touching the
        // destroyed server.
        kept_responder->send(Response::text(200, "too late"));
      }
      if (kept_stream) {
        EXPECT_TRUE(kept_stream->closed());
        EXPECT_FALSE(kept_stream->write("data: too late\n\n"));
      }
    }
  }
}

TEST(HttpServer, BindFailuresSayWhy) {
  // Holds its port for the whole test, which makes the second bind to it fail.
  Fixture f;
  const std::string taken = "127.0.0.1:" + std::to_string(f.server.port());
  try {
    Server second(taken, [](Request&, Responder r) { r.send(Response::empty(200)); });
    FAIL() << "bound a port in use";
  } catch (const platform::http_server::BindError& e) {
    EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
  }
  // An address that cannot be split into host and port is reported with the same type as a port in
  // use.
  EXPECT_THROW(Server("no-port", [](Request&, Responder) {}), platform::http_server::BindError);
}

TEST(HttpExtraction, FormsAcceptAndContentTypes) {
  using platform::http_server::parse_form;
  // Gives five pairs: the empty piece in "&&" is skipped, while "d" and "e=" both count. A plus
  // becomes a space before escapes are decoded, so %2b stays a plus and "%41%2b" gives "A+".
  const auto pairs = parse_form("a=1&b=x+y&c=%41%2b&d&&e=");
  ASSERT_EQ(pairs.size(), 5U);
  EXPECT_EQ(pairs[1].second, "x y");
  EXPECT_EQ(pairs[2].second, "A+");
  EXPECT_EQ(pairs[3].first, "d");
  // An escape cut short, one with digits that are not hexadecimal, a byte that is not valid UTF-8,
  // and a lone percent sign.
  for (const char* bad : {"a=%4", "a=%zz", "a=%ff", "%"}) {
    EXPECT_THROW(parse_form(bad), platform::Error) << bad;
  }
  // A repeated field is an error, not a choice between the two values, while a missing one is
  // simply none.
  EXPECT_THROW(platform::http_server::single_field(parse_form("a=1&a=2"), "a"), platform::Error);
  EXPECT_EQ(platform::http_server::single_field(parse_form("a=1"), "b"), std::nullopt);

  struct AcceptCase {
    std::optional<std::string> accept;
    std::string type;
    bool expected;
  };
  // Without an Accept header everything is accepted. A quality of 0 refuses a type though it is
  // listed, and 0.1 still accepts it; type names are compared without regard to case.
  const AcceptCase accept_cases[] = {
      {std::nullopt, "application/json", true},
      {"application/json, text/event-stream", "text/event-stream", true},
      {"text/*", "text/event-stream", true},
      {"*/*;q=0.1", "application/json", true},
      {"application/json;q=0", "application/json", false},
      {"text/html", "application/json", false},
      {"Application/JSON", "application/json", true},
  };
  for (const AcceptCase& c : accept_cases) {
    Request q;
    if (c.accept) {
      q.headers.push_back({"Accept", *c.accept});
    }
    EXPECT_EQ(platform::http_server::accepts(q, c.type), c.expected) << c.accept.value_or("(none)") << " " << c.type;
  }
  Request q;
  // The header's name, the case of its value and the charset parameter must make no difference.
  q.headers.push_back({"content-type", "Application/Json; charset=utf-8"});
  EXPECT_TRUE(platform::http_server::has_media_type(q, "application/json"));
}

TEST(HttpExtraction, BodiesAreRefusedWithTheRightStatus) {
  struct Case {
    std::string content_type;
    std::string body;
    bool json;
    std::uint16_t status;  // 0: accepted
  };
  // The content type decides first: well-formed JSON sent as text/plain, or without a type, is
  // 415. With the right type, broken JSON is 400 and a form with a bad escape is 422.
  const Case cases[] = {
      {"application/json", R"({"a":1})", true, 0},
      {"application/json", R"({"a":)", true, 400},
      {"text/plain", R"({"a":1})", true, 415},
      {"", R"({"a":1})", true, 415},
      {"application/x-www-form-urlencoded", "a=1&b=2", false, 0},
      {"application/x-www-form-urlencoded", "a=%zz", false, 422},
      {"application/json", "a=1", false, 415},
  };
  for (const Case& c : cases) {
    Request q;
    if (!c.content_type.empty()) {
      q.headers.push_back({"Content-Type", c.content_type});
    }
    q.body = c.body;
    // Stays 0 when the result holds a parsed body, which is how the table marks an accepted
    // request.
    std::uint16_t status = 0;
    if (c.json) {
      auto result = platform::http_server::json_body(q);
      // A refusal comes back as a ready Response in the variant, not as an exception, so a handler
      // can send it on as it is.
      if (const Response* r = std::get_if<Response>(&result)) {
        status = r->status;
      }
    } else {
      auto result = platform::http_server::form_body(q);
      if (const Response* r = std::get_if<Response>(&result)) {
        status = r->status;
      }
    }
    EXPECT_EQ(status, c.status) << c.content_type << " " << c.body;
  }
}

}  // namespace
