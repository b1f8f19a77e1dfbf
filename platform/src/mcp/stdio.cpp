#include "platform/mcp/stdio.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/mcp/protocol.hpp"
#include "platform/mcp/session.hpp"
#include "platform/worker_pool.hpp"

namespace platform::mcp {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// The server whose input the calling thread is reading, if any.
thread_local const void* t_reading_for = nullptr;

}  // namespace

struct StdioServer::Impl {
  Impl(const Handler& handler, StdioOptions opts)
      : options(opts),
        pool(opts.workers == 0 ? 0 : opts.workers + 2),
        session(handler, [this](std::function<void()> task) { run(std::move(task)); }) {
    sink = [this](std::string message) { write(std::move(message)); };
  }

  StdioOptions options;
  WorkerPool pool;
  Session session;
  Session::Sink sink;
  int wake[2] = {-1, -1};  // a byte in this pipe ends every wait for input, for good
  std::thread reader;      // the first reader

  // Reading. At most two threads take part in it at a time (`readers`): they wait for input
  // without holding anything, and the one that takes the turn (`turn`) reads what has arrived and
  // dispatches it. When a line starts a tool call, that thread keeps the call and leaves the
  // reading to the other, or to a worker it wakes when there is none, so the call does not wait
  // for a worker to wake up. A thread whose call was the only one in flight then joins the reading
  // again: the next line of a client that sends one call at a time is read, and its call run, by
  // a thread that has just been busy, where a thread that had waited all along might have to be
  // woken on a processor that went to sleep. The pool has a thread for each call that may run and
  // two for the reading.
  struct Input {
    std::string line;       // the start of a line whose end has not arrived yet
    bool skipping = false;  // inside a line that was too long, until its end
    std::string chunk = std::string(std::size_t{64} << 10, '\0');
    std::size_t begin = 0;  // the chunk's bytes not dispatched yet
    std::size_t end = 0;
  } input;                        // only the thread with the turn touches it
  std::function<void()> claimed;  // a call kept by the thread with the turn
  std::size_t readers = 0;        // guarded by `mutex`
  bool turn = false;              // guarded by `mutex`

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool reading_done = false;
  std::optional<End> end_requested;  // by stop() or a failed write
  End end = End::end_of_input;
  std::string io_error;  // the failed read or write
  std::size_t pending = 0;
  // The reader waits here for a call to end when max_pending are under way; a call that ends
  // wakes it only then, not the threads that wait for the session's end.
  std::condition_variable slot_freed;
  bool waiting_for_slot = false;
  bool stopping = false;

  std::mutex write_mutex;  // one answer at a time, whole
  bool output_broken = false;
  std::atomic<bool> drop_output{false};

  std::mutex join_mutex;
  bool joined = false;

  void run(std::function<void()> task);
  void write(std::string message);
  void request_end(End why, std::string error = {});
  void read_loop();
  std::function<void()> take_turns();
  bool wait_for_input();
  std::function<void()> consume();
  bool dispatch(std::string_view line);
  void finish_reading(End why, std::string error);
};

void StdioServer::Impl::run(std::function<void()> task) {
  std::size_t calls = 0;
  {
    std::unique_lock lock(mutex);
    waiting_for_slot = true;
    slot_freed.wait(lock, [&] { return pending < options.max_pending || stopping; });
    waiting_for_slot = false;
    calls = ++pending;
  }
  auto body = [this, task = std::move(task)] {
    struct Done {
      Impl* impl;
      ~Done() {
        bool wake = false;
        {
          std::lock_guard lock(impl->mutex);
          --impl->pending;
          wake = impl->waiting_for_slot;
        }
        if (wake) {
          impl->slot_freed.notify_all();
        }
      }
    } done{this};
    task();
  };
  // Kept by the reader only while every call can run at once: a worker is then free to read on.
  if (t_reading_for == this && !claimed && calls <= options.workers) {
    claimed = std::move(body);
    return;
  }
  pool.post(std::move(body));
}

void StdioServer::Impl::write(std::string message) {
  if (drop_output.load()) {
    return;
  }
  message.push_back('\n');
  std::lock_guard lock(write_mutex);
  if (output_broken) {
    return;
  }
  const char* data = message.data();
  std::size_t left = message.size();
  while (left > 0) {
    const ssize_t n = ::write(options.output_fd, data, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      output_broken = true;
      request_end(End::output_closed, "write: " + errno_text(n < 0 ? errno : EIO));
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

void StdioServer::Impl::request_end(End why, std::string error) {
  {
    std::lock_guard lock(mutex);
    if (!end_requested) {
      end_requested = why;
      if (!error.empty()) {
        io_error = std::move(error);
      }
    }
    stopping = stopping || why == End::stopped;
  }
  changed.notify_all();
  slot_freed.notify_all();
  const char byte = 1;
  while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

// Returns false once the handshake has failed: nothing more is read.
bool StdioServer::Impl::dispatch(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const bool awaiting = session.phase() == Session::Phase::awaiting_initialize;
  session.handle(line, sink);
  const Session::Phase phase = session.phase();
  if (awaiting && phase != Session::Phase::awaiting_initialize) {
    { std::lock_guard lock(mutex); }  // a waiter between its check and its sleep must see the change
    changed.notify_all();
  }
  return phase != Session::Phase::failed;
}

void StdioServer::Impl::finish_reading(End why, std::string error) {
  {
    std::lock_guard lock(mutex);
    reading_done = true;
    end = end_requested.value_or(why);
    if (!end_requested && !error.empty()) {
      io_error = std::move(error);
    }
  }
  changed.notify_all();
  // Ends the other reader's wait, which no input may ever end.
  const char byte = 1;
  while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

// A thread's part in the reading: its turns, the calls it keeps, and after a call that was the only
// one in flight, the reading again. The thread was counted in `readers` before it came here.
void StdioServer::Impl::read_loop() {
  for (;;) {
    std::function<void()> call = take_turns();
    if (!call) {
      return;
    }
    call();
    std::lock_guard lock(mutex);
    if (pending != 0 || readers >= 2 || reading_done) {
      return;
    }
    ++readers;
  }
}

// Waits for input and reads it while no other thread has the turn. Returns a call this thread
// keeps (having left the reading), or nothing once it has left the reading otherwise.
std::function<void()> StdioServer::Impl::take_turns() {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (reading_done || turn) {
        // The thread with the turn reads what woke this one, and goes on reading or finds a reader.
        --readers;
        return nullptr;
      }
      turn = true;
    }
    std::function<void()> call;
    t_reading_for = this;
    try {
      call = consume();
    } catch (const std::exception& e) {
      // Nobody would read again: end the session rather than leave it hanging.
      finish_reading(End::input_failed, std::string("read: ") + e.what());
      call = std::exchange(claimed, nullptr);
    }
    t_reading_for = nullptr;
    bool leave = false;
    bool wake_worker = false;
    {
      std::lock_guard lock(mutex);
      turn = false;
      leave = call || reading_done;
      if (leave) {
        --readers;
        wake_worker = call && readers == 0 && !reading_done;
        if (wake_worker) {
          ++readers;
        }
      }
    }
    if (wake_worker) {
      pool.post([this] { read_loop(); });
    }
    if (leave) {
      return call;
    }
    if (!wait_for_input()) {
      std::lock_guard lock(mutex);
      --readers;
      return nullptr;
    }
  }
}

// Blocks until the input or the wake-up pipe is ready. False when waiting failed: reading has
// then ended.
bool StdioServer::Impl::wait_for_input() {
  for (;;) {
    pollfd fds[2] = {{options.input_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) >= 0) {
      return true;
    }
    if (errno != EINTR) {
      finish_reading(End::input_failed, "poll: " + errno_text(errno));
      return false;
    }
  }
}

// With the turn: dispatches what has been read, reading more while the input is ready, until a
// line starts a call that this thread keeps (returned) or nothing is left to read without
// waiting (nothing returned; reading may also have ended then).
std::function<void()> StdioServer::Impl::consume() {
  std::string& line = input.line;
  for (;;) {
    if (input.begin == input.end) {
      pollfd fds[2] = {{options.input_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      const int ready = ::poll(fds, 2, 0);
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        finish_reading(End::input_failed, "poll: " + errno_text(errno));
        return nullptr;
      }
      if (fds[1].revents != 0) {
        finish_reading(End::stopped, {});
        return nullptr;
      }
      if ((fds[0].revents & POLLNVAL) != 0) {
        finish_reading(End::input_failed, "read: " + errno_text(EBADF));
        return nullptr;
      }
      if (fds[0].revents == 0) {
        return nullptr;
      }
      const ssize_t n = ::read(options.input_fd, input.chunk.data(), input.chunk.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        finish_reading(End::input_failed, "read: " + errno_text(errno));
        return nullptr;
      }
      if (n == 0) {
        if (!input.skipping && !line.empty()) {
          dispatch(line);
        }
        finish_reading(End::end_of_input, {});
        return std::exchange(claimed, nullptr);
      }
      input.begin = 0;
      input.end = static_cast<std::size_t>(n);
    }
    const char* const base = input.chunk.data();
    while (input.begin < input.end) {
      const char* p = base + input.begin;
      const char* const stop = base + input.end;
      const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
      const char* piece_end = newline != nullptr ? newline : stop;
      const auto piece = static_cast<std::size_t>(piece_end - p);
      input.begin = static_cast<std::size_t>((newline != nullptr ? newline + 1 : stop) - base);
      if (input.skipping) {
        input.skipping = newline == nullptr;
      } else if (line.size() + piece > options.max_message_bytes) {
        session.refuse_oversized(options.max_message_bytes, sink);
        line.clear();
        line.shrink_to_fit();
        input.skipping = newline == nullptr;
      } else if (newline == nullptr) {
        line.append(p, piece);
      } else {
        bool go_on = true;
        if (line.empty()) {
          go_on = dispatch(std::string_view(p, piece));
        } else {
          line.append(p, piece);
          go_on = dispatch(line);
          line.clear();
        }
        if (!go_on) {
          finish_reading(End::stopped, {});
          return nullptr;
        }
        if (claimed) {
          return std::exchange(claimed, nullptr);
        }
      }
    }
  }
}

StdioServer::StdioServer(const Handler& handler, StdioOptions options)
    : m_impl(std::make_unique<Impl>(handler, options)) {
  // A client that goes away must end the session, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(m_impl->wake, O_CLOEXEC) != 0) {
    throw Error("creating the stdio wake-up pipe: " + errno_text(errno));
  }
  m_impl->readers = 1;
  m_impl->reader = std::thread([impl = m_impl.get()] { impl->read_loop(); });
}

StdioServer::~StdioServer() {
  bool done = false;
  {
    std::lock_guard lock(m_impl->mutex);
    done = m_impl->reading_done;
  }
  if (!done) {
    stop();
  }
  wait();
  ::close(m_impl->wake[0]);
  ::close(m_impl->wake[1]);
}

void StdioServer::wait_initialized() {
  Impl& impl = *m_impl;
  std::unique_lock lock(impl.mutex);
  impl.changed.wait(lock, [&] {
    return impl.session.phase() != Session::Phase::awaiting_initialize || impl.reading_done;
  });
  switch (impl.session.phase()) {
    case Session::Phase::serving:
      return;
    case Session::Phase::failed:
      throw *impl.session.failure();
    case Session::Phase::awaiting_initialize:
      break;
  }
  switch (impl.end) {
    case End::end_of_input:
      throw InitializeError(InitializeError::Kind::connection_closed, "initialize request");
    case End::input_failed:
    case End::output_closed:
      throw InitializeError(InitializeError::Kind::transport, impl.io_error);
    case End::stopped:
      break;
  }
  throw InitializeError(InitializeError::Kind::cancelled, {});
}

StdioServer::End StdioServer::wait() {
  Impl& impl = *m_impl;
  {
    std::unique_lock lock(impl.mutex);
    impl.changed.wait(lock, [&] { return impl.reading_done; });
  }
  {
    std::lock_guard lock(impl.join_mutex);
    if (!impl.joined) {
      impl.reader.join();
      impl.pool.join();
      impl.joined = true;
    }
  }
  std::lock_guard lock(impl.mutex);
  return impl.end;
}

void StdioServer::stop() {
  m_impl->drop_output.store(true);
  m_impl->request_end(End::stopped);
}

std::string StdioServer::input_error() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->io_error;
}

}  // namespace platform::mcp
