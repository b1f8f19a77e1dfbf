// Pipes for driving the stdio transport from a test: write lines in, read answers out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_pipes {

// Owns both ends of one pipe. Text that was read past a line's end waits in `m_buffer`, so
// read_line() and read_rest() can be mixed without losing any.
class Pipe {
 public:
  Pipe() {
    if (::pipe2(m_fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return m_fds[0]; }
  int write_end() const { return m_fds[1]; }
  // Closing the write end is what lets a reader see end of input. The destructor may follow,
  // because a closed end is marked -1 and skipped.
  void close_read() { close(0); }
  void close_write() { close(1); }

  // write() may take only part of the text, so the rest is retried.
  void write(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t n = ::write(m_fds[1], text.data(), text.size());
      if (n <= 0) {
        throw std::runtime_error("write to pipe failed");
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // The next line without its "\n"; nullopt at end of input or after `timeout`.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    // A fixed deadline, so input that arrives in pieces without a newline cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return std::nullopt;
      }
      pollfd fd{m_fds[0], POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the check of `left` decides whether
      // to give up.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      char chunk[65536];
      const ssize_t n = ::read(m_fds[0], chunk, sizeof chunk);
      // An unfinished last line stays in `m_buffer`, where read_rest() still finds it.
      if (n <= 0) {
        return std::nullopt;
      }
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // Everything until end of input (the write end must be closed).
  std::string read_rest() {
    // Starts with what read_line() had already taken from the pipe.
    std::string out = std::move(m_buffer);
    m_buffer.clear();
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(m_fds[0], chunk, sizeof chunk);
      if (n <= 0) {
        return out;
      }
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  void close(int which) {
    if (m_fds[which] >= 0) {
      ::close(m_fds[which]);
      m_fds[which] = -1;
    }
  }

  int m_fds[2] = {-1, -1};
  std::string m_buffer;
};

// A complete request with its newline, ready to be passed to Pipe::write().
inline constexpr std::string_view k_initialize_line =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},)"
    R"("clientInfo":{"name":"test","version":"1"}}})"
    "\n";

}  // namespace test_pipes
