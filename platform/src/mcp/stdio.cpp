#include "platform/mcp/stdio.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/log.hpp"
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
        workers(opts.workers == 0 ? std::max<std::size_t>(2, std::thread::hardware_concurrency()) : opts.workers),
        pool(workers + 2),
        session(handler, [this](std::function<void()> task) { run(std::move(task)); },
                SessionLimits{opts.max_pending, opts.max_pending_bytes,
                              json::Limits{json::k_max_depth, opts.max_members, opts.max_message_bytes}}) {
    sink = [this](std::string message) { write(std::move(message)); };
  }

  StdioOptions options;
  std::size_t workers;  // calls that run at once
  // Two threads more than calls may run: those that read.
  WorkerPool pool;
  Session session;
  Session::Sink sink;
  int wake[2] = {-1, -1};  // a byte in this pipe ends the wait for input, for good

  // Reading is done by tasks on the pool. At most two threads take part in it (`readers`): they
  // wait for input without holding anything, and the one that takes the turn (`turn`) reads what
  // has arrived and hands each line to the session, which answers what it can at once, so ping,
  // cancellations and refusals are answered however many calls are under way. A tool call the
  // thread with the turn runs itself while a worker is free: it leaves the reading to the other
  // reader, or to a worker it wakes when there is none, so the call does not wait for a sleeping
  // worker to wake up. A thread whose call was the only one in flight then joins the reading
  // again: a client that sends one call at a time has its next line read by a thread that has just
  // been busy. When every worker has a call, further calls wait for one to end, and reading goes on.
  struct Input {
    std::string line;       // the start of a line whose end has not arrived yet
    bool skipping = false;  // inside a line that was too long, until its end
    static constexpr std::size_t k_chunk = std::size_t{64} << 10;
    // Not cleared: a server that reads short messages never touches most of it.
    std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(k_chunk);
    std::size_t begin = 0;  // the chunk's bytes not dispatched yet
    std::size_t end = 0;
  } input;                      // only the thread with the turn touches it
  std::function<void()> kept;   // a call kept by the thread with the turn

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::size_t readers = 0;  // guarded by `mutex`
  bool turn = false;        // guarded by `mutex`
  // Calls kept or on the pool, at most `workers`; those beyond wait here for one to end (guarded
  // by `mutex`). The pool then never runs more calls than that, whichever threads read.
  std::size_t running = 0;
  std::deque<std::function<void()>> waiting;
  bool reading_done = false;
  std::optional<End> end_requested;  // by stop() or a failed write
  End end = End::end_of_input;
  std::string io_error;  // the failed read or write

  std::mutex write_mutex;  // one answer at a time, whole
  bool output_broken = false;
  std::atomic<bool> drop_output{false};

  std::mutex join_mutex;
  bool joined = false;

  void run(std::function<void()> task);
  void run_calls(std::function<void()> task);
  void write(std::string message);
  void request_end(End why, std::string error = {});
  void read_loop();
  bool wait_for_input();
  void consume();
  bool dispatch(std::string_view text);
  bool take_lines();
  void finish_reading(End why, std::string error);
};

void StdioServer::Impl::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex);
    if (running >= workers) {
      waiting.push_back(std::move(task));
      return;
    }
    ++running;
  }
  auto body = [this, task = std::move(task)]() mutable { run_calls(std::move(task)); };
  // Kept only when nothing more has been read: the rest of a burst is dispatched at once, its calls
  // starting side by side, rather than after one hand-off of the reading per call.
  if (t_reading_for == this && !kept && input.begin == input.end) {
    kept = std::move(body);
    return;
  }
  try {
    pool.post(std::move(body));
  } catch (...) {
    std::lock_guard lock(mutex);
    --running;
    throw;
  }
}

// Runs a call, then the calls waiting for a worker while there are any.
void StdioServer::Impl::run_calls(std::function<void()> task) {
  for (;;) {
    try {
      task();
    } catch (const std::exception& e) {
      // A call answers its own failures; the calls waiting behind one that did not must still run.
      LOG(log::Level::error, "platform::mcp::stdio", "call failed", field("error", e.what()));
    }
    task = nullptr;
    std::lock_guard lock(mutex);
    if (waiting.empty()) {
      --running;
      return;
    }
    task = std::move(waiting.front());
    waiting.pop_front();
  }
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
  }
  changed.notify_all();
  const char byte = 1;
  while (::write(wake[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

// Returns false once the handshake has failed: nothing more is read.
bool StdioServer::Impl::dispatch(std::string_view text) {
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  const bool awaiting = session.phase() == Session::Phase::awaiting_initialize;
  session.handle(text, sink);
  const Session::Phase phase = session.phase();
  if (awaiting && phase != Session::Phase::awaiting_initialize) {
    { std::lock_guard lock(mutex); }  // a waiter between its check and its sleep must see the change
    changed.notify_all();
  }
  return phase != Session::Phase::failed;
}

// Dispatches the whole lines of what was read and not dispatched yet, up to the first one that
// leaves a call kept. False when reading must stop.
bool StdioServer::Impl::take_lines() {
  std::string& line = input.line;
  const char* const base = input.chunk.get();
  while (input.begin < input.end && !kept) {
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
        if (line.capacity() > (std::size_t{1} << 20)) {
          line.shrink_to_fit();  // one large message must not keep its room for good
        }
      }
      if (!go_on) {
        return false;
      }
    }
  }
  return true;
}

void StdioServer::Impl::finish_reading(End why, std::string error) {
  {
    std::lock_guard lock(mutex);
    if (reading_done) {
      return;
    }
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
// line leaves a call kept, nothing is left to read without waiting, or reading ends (a call may
// have been kept by the last line then).
void StdioServer::Impl::consume() {
  for (;;) {
    if (!take_lines()) {
      finish_reading(End::stopped, {});
      return;
    }
    if (kept) {
      return;
    }
    pollfd fds[2] = {{options.input_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, 0);
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      finish_reading(End::input_failed, "poll: " + errno_text(errno));
      return;
    }
    if (fds[1].revents != 0) {
      finish_reading(End::stopped, {});
      return;
    }
    if ((fds[0].revents & POLLNVAL) != 0) {
      finish_reading(End::input_failed, "read: " + errno_text(EBADF));
      return;
    }
    if (fds[0].revents == 0) {
      return;
    }
    const ssize_t n = ::read(options.input_fd, input.chunk.get(), Input::k_chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) {
        continue;
      }
      finish_reading(End::input_failed, "read: " + errno_text(errno));
      return;
    }
    if (n == 0) {
      if (!input.skipping && !input.line.empty()) {
        dispatch(input.line);
      }
      finish_reading(End::end_of_input, {});
      return;
    }
    input.begin = 0;
    input.end = static_cast<std::size_t>(n);
  }
}

// A thread's part in the reading (it was counted in `readers` before it came here): its turns,
// the call it keeps, and after a call that was the only one in flight, the reading again.
void StdioServer::Impl::read_loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (reading_done || turn) {
        // The thread with the turn reads what woke this one, and goes on reading or hands it on.
        --readers;
        return;
      }
      turn = true;
    }
    t_reading_for = this;
    try {
      consume();
    } catch (const std::exception& e) {
      // Nobody would read again: end the session rather than leave it hanging.
      finish_reading(End::input_failed, std::string("read: ") + e.what());
    }
    t_reading_for = nullptr;
    std::function<void()> call = std::exchange(kept, nullptr);
    bool leave = false;
    bool hand_on = false;
    {
      std::lock_guard lock(mutex);
      turn = false;
      leave = call || reading_done;
      if (leave) {
        --readers;
        // A call is kept only with nothing more read, so the other reader, waiting for new input,
        // misses nothing.
        hand_on = call && !reading_done && readers == 0;
        readers += hand_on ? 1 : 0;
      }
    }
    if (hand_on) {
      try {
        pool.post([this] { read_loop(); });
      } catch (const std::exception& e) {
        {
          std::lock_guard lock(mutex);
          --readers;
        }
        finish_reading(End::input_failed, std::string("read: ") + e.what());
      }
    }
    if (call) {
      call();
      // A client that waits for each answer sends its next message now: this thread, just busy,
      // reads it sooner than one that has slept through the call.
      std::lock_guard lock(mutex);
      if (running != 0 || readers >= 2 || reading_done) {
        return;
      }
      ++readers;
      continue;
    }
    if (leave) {
      return;
    }
    if (!wait_for_input()) {
      std::lock_guard lock(mutex);
      --readers;
      return;
    }
  }
}

StdioServer::StdioServer(const Handler& handler, StdioOptions options)
    : m_impl(std::make_unique<Impl>(handler, options)) {
  // A client that goes away must end the session, not the process.
  ::signal(SIGPIPE, SIG_IGN);
  // Every thread that allocates would get a malloc arena of its own, which keeps what its calls
  // freed; one client's calls are few at a time and share two without waiting on each other much.
  ::mallopt(M_ARENA_MAX, 2);
  if (::pipe2(m_impl->wake, O_CLOEXEC) != 0) {
    throw Error("creating the stdio wake-up pipe: " + errno_text(errno));
  }
  m_impl->readers = 1;
  m_impl->pool.post([impl = m_impl.get()] { impl->read_loop(); });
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
      impl.pool.join();
      impl.joined = true;
    }
  }
  std::lock_guard lock(impl.mutex);
  return impl.end;
}

void StdioServer::stop() {
  m_impl->drop_output.store(true);
  m_impl->session.cancel_all();
  m_impl->request_end(End::stopped);
}

std::string StdioServer::input_error() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->io_error;
}

}  // namespace platform::mcp
