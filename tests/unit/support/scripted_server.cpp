// A small HTTP/1.1 server on plain POSIX sockets: one thread accepts, one thread serves each
// connection (so a delayed answer on one connection never holds up another). Asio and Beast are
// left out on purpose: every suite links this, and it has to stay cheap to compile.
#include "scripted_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// Folds only ASCII letters, whatever the locale. The sizes are compared first because this form of
// std::equal reads as many characters from `b` as `a` has.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Strips spaces and tabs only. The result is a view into `text` and must not outlive it.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// A status not listed still gets a phrase, so the 599 of an unscripted request goes out as
// "HTTP/1.1 599 Status".
std::string_view reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Loops because send() may take only part of the data. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; a SIGPIPE would by default end the whole test process.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// When a header was sent more than once, the first one wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

// State shared by the test's thread, the acceptor and one worker per connection. accept_loop()
// starts a worker for each connection it takes; the worker runs serve(), which reads a request,
// logs it, picks a reply and sends it, until the connection ends.
struct ScriptedServer::Impl {
  // The descriptors and the port are set before the acceptor starts and do not change while
  // threads run, so they are read without `mutex`.
  int listen_fd = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  // Guards the members from `stopping` to `workers` while the threads run.
  mutable std::mutex mutex;
  std::condition_variable stop_signal;
  bool stopping = false;
  std::deque<Reply> queue;
  std::function<Reply(const RecordedRequest&)> handler;
  std::vector<RecordedRequest> log;
  std::size_t connections = 0;
  // Connections whose worker has not closed them yet.
  std::set<int> open_fds;
  // A finished thread stays here until the destructor joins it.
  std::vector<std::thread> workers;

  // Handlers are called one at a time, outside `mutex`, so a handler may look at the log.
  std::mutex handler_mutex;

  void accept_loop();
  void serve(int fd);
  std::optional<RecordedRequest> read_request(int fd, std::string& buffer);
  Reply next_reply(const RecordedRequest& request);
  void close_connection(int fd);
  bool wait_or_stop(std::chrono::milliseconds delay);
};

// Polls the listening socket and the wake pipe together, with no timeout, so the destructor can
// end the wait by writing to the pipe.
void ScriptedServer::Impl::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    if (fds[1].revents != 0) {
      return;
    }
    if ((fds[0].revents & POLLIN) == 0) {
      continue;
    }
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    // Head and body go out in separate sends. Without TCP_NODELAY a small body could be held back
    // until the peer acknowledges the head.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex);
    // A connection accepted after the destructor has gone through `open_fds` would not be shut
    // down, and its worker could block in recv() and hold up the join. Checking under the same
    // lock rules that out.
    if (stopping) {
      ::close(fd);
      return;
    }
    ++connections;
    open_fds.insert(fd);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

// Reads one request from the connection (some of it may already be in `buffer`); nullopt when the
// peer closed or sent something that is not HTTP.
std::optional<RecordedRequest> ScriptedServer::Impl::read_request(int fd, std::string& buffer) {
  // Appends what one recv() yields. False at end of input or on an error, which is also how a
  // worker learns of the destructor's shutdown().
  auto fill = [&]() {
    char chunk[16384];
    while (true) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  };
  // Reads until `buffer` holds a CRLF at or after `from`; returns its position.
  auto line_end = [&](std::size_t from) -> std::optional<std::size_t> {
    while (true) {
      const std::size_t end = buffer.find("\r\n", from);
      if (end != std::string::npos) {
        return end;
      }
      if (!fill()) {
        return std::nullopt;
      }
    }
  };
  // Reads until `buffer` holds at least `size` bytes; it may end up with more.
  auto need = [&](std::size_t size) {
    while (buffer.size() < size) {
      if (!fill()) {
        return false;
      }
    }
    return true;
  };

  std::size_t head_end = 0;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) {
      return std::nullopt;
    }
  }
  const std::string head = buffer.substr(0, head_end);
  // Drops the head and the 4 bytes of its closing CRLF CRLF. What is left belongs to the body or
  // to the next request.
  buffer.erase(0, head_end + 4);

  RecordedRequest request;
  std::size_t pos = head.find("\r\n");
  const std::string_view request_line = std::string_view(head).substr(0, pos);
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2 characters
  // from 4 on, "/a". A line with fewer than two spaces is refused.
  const std::size_t first_space = request_line.find(' ');
  const std::size_t last_space = request_line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) {
    return std::nullopt;
  }
  request.method = std::string(request_line.substr(0, first_space));
  request.target = std::string(request_line.substr(first_space + 1, last_space - first_space - 1));
  // `pos` is the CRLF before the next header line, and npos once the last line has been taken.
  while (pos != std::string::npos) {
    const std::size_t start = pos + 2;
    pos = head.find("\r\n", start);
    const std::string_view line = std::string_view(head).substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }

  const std::optional<std::string> transfer_encoding = request.header("Transfer-Encoding");
  const std::optional<std::string> content_length = request.header("Content-Length");
  const bool chunked = transfer_encoding && transfer_encoding->find("chunked") != std::string::npos;
  const std::optional<std::string> expect = request.header("Expect");
  // A client that sends this header may hold its body back until it sees the 100, so the interim
  // answer must go out before the body is read.
  if (expect && iequals(*expect, "100-continue") && (chunked || (content_length && *content_length != "0"))) {
    if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) {
      return std::nullopt;
    }
  }

  if (chunked) {
    while (true) {
      const std::optional<std::size_t> end = line_end(0);
      if (!end) {
        return std::nullopt;
      }
      // The size is hexadecimal and stoul stops at the first other character, so "1f;x" gives 31
      // and the extension is ignored.
      const std::size_t size = std::stoul(buffer.substr(0, *end), nullptr, 16);
      buffer.erase(0, *end + 2);
      if (size == 0) {
        // Trailers (none expected) end with an empty line.
        while (true) {
          const std::optional<std::size_t> trailer_end = line_end(0);
          if (!trailer_end) {
            return std::nullopt;
          }
          const bool empty = *trailer_end == 0;
          buffer.erase(0, *trailer_end + 2);
          if (empty) {
            break;
          }
        }
        break;
      }
      // The 2 is the CRLF after the chunk's data, which is consumed but kept out of the body.
      if (!need(size + 2)) {
        return std::nullopt;
      }
      request.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
    }
  } else if (content_length) {
    const std::size_t size = std::stoul(*content_length);
    if (!need(size)) {
      return std::nullopt;
    }
    request.body = buffer.substr(0, size);
    // Bytes past the body stay in `buffer` for the next call.
    buffer.erase(0, size);
  }
  return request;
}

// A handler takes precedence and leaves the queue untouched. Otherwise the front reply is used up,
// whichever connection asks first.
Reply ScriptedServer::Impl::next_reply(const RecordedRequest& request) {
  std::function<Reply(const RecordedRequest&)> current;
  {
    std::lock_guard lock(mutex);
    if (!handler) {
      if (queue.empty()) {
        return Reply{599, "unscripted request"};
      }
      Reply reply = std::move(queue.front());
      queue.pop_front();
      return reply;
    }
    // Copied so that it can be called after `mutex` is released: a handler that calls requests()
    // would otherwise deadlock. The copy also stays valid if handle() replaces the handler
    // meanwhile.
    current = handler;
  }
  std::lock_guard lock(handler_mutex);
  return current(request);
}

// True when the whole delay has passed, false as soon as the server is stopping, so a long
// scripted delay does not hold up the destructor.
bool ScriptedServer::Impl::wait_or_stop(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex);
  return !stop_signal.wait_for(lock, delay, [this] { return stopping; });
}

// Erased and closed under one lock. Otherwise the destructor could call shutdown() on a descriptor
// number that has already been reused for something else.
void ScriptedServer::Impl::close_connection(int fd) {
  std::lock_guard lock(mutex);
  open_fds.erase(fd);
  ::close(fd);
}

void ScriptedServer::Impl::serve(int fd) {
  // Lives as long as the connection, since one recv() may bring the start of the next request too.
  std::string buffer;
  while (true) {
    std::optional<RecordedRequest> request = read_request(fd, buffer);
    if (!request) {
      break;
    }
    {
      // Logged before the reply is chosen, so a handler finds its own request in the log, and so
      // does a test once it has the answer.
      std::lock_guard lock(mutex);
      log.push_back(*request);
    }
    const Reply reply = next_reply(*request);
    // The delay comes before the drop, so a reply with both keeps the client waiting and then
    // closes.
    if (reply.delay.count() > 0 && !wait_or_stop(reply.delay)) {
      break;
    }
    if (reply.drop) {
      break;
    }

    const std::optional<std::string> connection = request->header("Connection");
    const bool close_after = reply.truncate || (connection && iequals(*connection, "close"));
    // These answers end at the head. Bytes sent after it would be taken for the start of the next
    // answer on the connection.
    const bool has_body = request->method != "HEAD" && reply.status != 204 && reply.status != 304;

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(reason_of(reply.status)) + "\r\n";
    bool content_type = false;
    for (const auto& [name, value] : reply.headers) {
      content_type = content_type || iequals(name, "Content-Type");
      head += name + ": " + value + "\r\n";
    }
    if (!content_type) {
      head += "Content-Type: application/json\r\n";
    }
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (reply.status != 204 && reply.status != 304) {
      // The size of the full body even for HEAD and for a truncated reply: a body of 10 bytes with
      // `truncate` announces 10 and sends 5.
      head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (close_after) {
      head += "Connection: close\r\n";
    }
    head += "\r\n";

    std::string_view body = has_body ? std::string_view(reply.body) : std::string_view();
    if (reply.truncate) {
      body = body.substr(0, body.size() / 2);
    }
    if (reply.chunked && has_body) {
      // Odd-sized pieces, so that they do not line up with any buffer of the reader's.
      constexpr std::size_t k_piece = 7919;
      std::string encoded;
      // A body of 20000 bytes goes out as pieces of 7919, 7919 and 4162, with the size lines
      // "1eef", "1eef" and "1042". An empty body has only the closing "0" chunk.
      for (std::size_t at = 0; at < body.size(); at += k_piece) {
        const std::string_view piece = body.substr(at, k_piece);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        encoded += size;
        encoded += piece;
        encoded += "\r\n";
      }
      encoded += "0\r\n\r\n";
      if (!send_all(fd, head) || !send_all(fd, encoded) || close_after) {
        break;
      }
      continue;
    }
    // `close_after` is tested last, so the answer is sent before the connection closes.
    if (!send_all(fd, head) || !send_all(fd, body) || close_after) {
      break;
    }
  }
  close_connection(fd);
}

ScriptedServer::ScriptedServer() : m_impl(std::make_unique<Impl>()) {
  Impl& impl = *m_impl;
  impl.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl.listen_fd < 0) {
    throw std::runtime_error(std::string("scripted server: socket: ") + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname() reads back below, so servers in
  // parallel tests do not collide.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl.listen_fd, 64) != 0 ||
      ::getsockname(impl.listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Saved before close(), which may change errno.
    const std::string reason = std::strerror(errno);
    ::close(impl.listen_fd);
    throw std::runtime_error("scripted server: bind: " + reason);
  }
  impl.port = ntohs(address.sin_port);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    ::close(impl.listen_fd);
    throw std::runtime_error(std::string("scripted server: pipe: ") + std::strerror(errno));
  }
  impl.wake_read = pipe_fds[0];
  impl.wake_write = pipe_fds[1];
  // Started last, when all it reads is set. The socket already listens, so a client may connect as
  // soon as the constructor returns.
  impl.acceptor = std::thread([&impl] { impl.accept_loop(); });
}

// Sets `stopping` first, then wakes each kind of wait: recv() by shutdown, a reply's delay by the
// condition variable, the acceptor's poll by the pipe. Descriptors are closed after the joins,
// when no thread uses them. A handler still running must return before this can finish.
ScriptedServer::~ScriptedServer() {
  Impl& impl = *m_impl;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
    // Wakes the connection threads blocked in recv().
    for (const int fd : impl.open_fds) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
  impl.stop_signal.notify_all();
  // The value does not matter, as the acceptor only polls the pipe and does not read it.
  const char byte = 0;
  (void)!::write(impl.wake_write, &byte, 1);
  impl.acceptor.join();
  // No thread is added once the acceptor has stopped.
  for (std::thread& worker : impl.workers) {
    worker.join();
  }
  ::close(impl.listen_fd);
  ::close(impl.wake_read);
  ::close(impl.wake_write);
}

std::string ScriptedServer::base_url() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

std::uint16_t ScriptedServer::port() const { return m_impl->port; }

void ScriptedServer::push(Reply reply) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->queue.push_back(std::move(reply));
}

// Queued under one lock, so a request cannot arrive between two of them and find the queue empty.
void ScriptedServer::push(std::vector<Reply> replies) {
  std::lock_guard lock(m_impl->mutex);
  for (Reply& reply : replies) {
    m_impl->queue.push_back(std::move(reply));
  }
}

// An empty function brings the queue back into use.
void ScriptedServer::handle(std::function<Reply(const RecordedRequest&)> handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->handler = std::move(handler);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log;
}

std::vector<std::string> ScriptedServer::sent() const {
  std::vector<std::string> out;
  for (const RecordedRequest& request : requests()) {
    out.push_back(request.method + " " + request.target);
  }
  return out;
}

std::size_t ScriptedServer::request_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->log.size();
}

// Replies queued while a handler is set are not used, so they count here.
std::size_t ScriptedServer::unused_replies() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->queue.size();
}

// Counts connections, not requests: three requests over one kept connection give 1.
std::size_t ScriptedServer::connection_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->connections;
}

}  // namespace test_support
