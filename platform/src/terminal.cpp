// Echo-free line reading on a terminal, in the manner of BSD readpassphrase(3).
//
// The signal handler restores the saved terminal settings itself (tcsetattr is
// async-signal-safe) and wakes the reader through a self-pipe, so the terminal is sane again
// even when the signal lands on another thread or between two system calls. The reader then
// decides: a stop signal suspends the process with echo back on and starts the line over on
// resumption; a terminating one is re-raised once the previous dispositions are back.
#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>  // explicit_bzero, sigabbrev_np
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "platform/descriptor.hpp"
#include "platform/error.hpp"

namespace platform::terminal {
namespace {

constexpr std::size_t k_max_line = 64 * 1024;
constexpr std::array<int, 7> k_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};

// One read at a time: the handlers below and their state are process-wide.
std::mutex g_mutex;

// Shared with the signal handler, which may run on any thread at any moment, so it touches only
// lock-free atomics. The saved settings are published through g_saved: the storage behind it is
// written only while the pointer is null, and read by the handler only through it.
std::atomic<int> g_fd{-1};
std::atomic<int> g_wake_fd{-1};
std::atomic<const struct termios*> g_saved{nullptr};
std::atomic<int> g_signal{0};
struct termios g_saved_storage {};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<const struct termios*>::is_always_lock_free);

extern "C" void on_signal(int signal) {
  const int saved_errno = errno;
  const int fd = g_fd.load(std::memory_order_acquire);
  if (const struct termios* saved = g_saved.load(std::memory_order_acquire); fd >= 0 && saved != nullptr) {
    // Drop the half-typed secret: it must not be left as input for whatever reads the terminal next.
    ::tcflush(fd, TCIFLUSH);
    ::tcsetattr(fd, TCSANOW, saved);
  }
  g_signal.store(signal, std::memory_order_release);
  const char byte = 0;
  // A full pipe already holds a wake-up.
  if (const int wake = g_wake_fd.load(std::memory_order_acquire); wake >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(wake, &byte, 1);
  }
  errno = saved_errno;
}

[[noreturn]] void fail(std::string message, int error) {
  throw Error(std::move(message), std::make_exception_ptr(std::system_error(error, std::generic_category())));
}

bool is_stop_signal(int signal) { return signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU; }

void wipe(std::string& text) noexcept {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

// The terminal with echo off and our handlers in place, for the life of the object.
class Session {
 public:
  explicit Session(int fd) : m_fd(fd) {
    if (::tcgetattr(fd, &m_saved) != 0) {
      fail("read terminal settings", errno);
    }
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      fail("create signal pipe", errno);
    }
    m_wake_read = pipe_fds[0];
    m_wake_write = pipe_fds[1];
    g_saved_storage = m_saved;
    g_saved.store(&g_saved_storage, std::memory_order_release);
    g_fd.store(fd, std::memory_order_release);
    g_wake_fd.store(m_wake_write, std::memory_order_release);
    g_signal.store(0, std::memory_order_release);
    install_handlers();
  }

  ~Session() {
    restore_terminal();
    restore_handlers();
    g_wake_fd.store(-1, std::memory_order_release);
    g_fd.store(-1, std::memory_order_release);
    g_saved.store(nullptr, std::memory_order_release);
    ::close(m_wake_read);
    ::close(m_wake_write);
  }

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Reads one line into `line`. Returns 0, or the terminating signal that ended the read.
  int read(std::string_view prompt, std::string& line) {
    for (;;) {
      line.clear();
      drain_wake_pipe();
      const int signal = read_once(prompt, line);
      if (signal == 0 || !is_stop_signal(signal)) {
        // The Enter (or the Ctrl-C) was not echoed; end the line for what comes next.
        write_all("\n");
        return signal;
      }
      suspend(signal);
    }
  }

 private:
  // One attempt: returns 0 with the line read, or the signal that interrupted it.
  int read_once(std::string_view prompt, std::string& line) {
    struct termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    while (::tcsetattr(m_fd, TCSAFLUSH, &quiet) != 0) {
      if (errno != EINTR) {
        fail("turn off echo", errno);
      }
      if (g_signal.load(std::memory_order_acquire) != 0) {
        return take_signal();
      }
    }
    if (!write_all(prompt)) {
      return take_signal();
    }
    std::array<pollfd, 2> fds{{{m_fd, POLLIN, 0}, {m_wake_read, POLLIN, 0}}};
    std::array<char, 512> buffer{};
    for (;;) {
      if (g_signal.load(std::memory_order_acquire) != 0) {
        return take_signal();
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) {
          continue;
        }
        fail("read from terminal", errno);
      }
      if (fds[1].revents != 0) {
        drain_wake_pipe();
        continue;
      }
      if (fds[0].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) {
          continue;
        }
        const int error = errno;
        explicit_bzero(buffer.data(), buffer.size());
        fail("read from terminal", error);
      }
      if (n == 0) {
        return 0;  // end of input ends the line
      }
      line.append(buffer.data(), static_cast<std::size_t>(n));
      explicit_bzero(buffer.data(), buffer.size());
      if (const std::size_t end = line.find('\n'); end != std::string::npos) {
        line.resize(end);
        return 0;
      }
      if (line.size() > k_max_line) {
        throw Error(fmt::format("line longer than {} bytes", k_max_line));
      }
    }
  }

  int take_signal() {
    return g_signal.exchange(0, std::memory_order_acq_rel);
  }

  // Writes to the terminal; false when a signal interrupted it.
  bool write_all(std::string_view text) {
    while (!text.empty()) {
      const ssize_t n = ::write(m_fd, text.data(), text.size());
      if (n < 0) {
        if (errno == EINTR) {
          if (g_signal.load(std::memory_order_acquire) != 0) {
            return false;
          }
          continue;
        }
        fail("write prompt", errno);
      }
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Stops the process the way the signal would have, with the terminal as the user left it.
  void suspend(int signal) {
    restore_terminal();
    const std::size_t i = index_of(signal);
    ::sigaction(signal, &m_previous[i], nullptr);
    ::kill(::getpid(), signal);
    // Continued: take the signal back and ask again.
    ::sigaction(signal, &m_ours, nullptr);
  }

  void install_handlers() {
    m_ours.sa_handler = on_signal;
    sigemptyset(&m_ours.sa_mask);
    for (int signal : k_signals) {
      sigaddset(&m_ours.sa_mask, signal);
    }
    m_ours.sa_flags = 0;  // no SA_RESTART: a blocked call must return to look at the signal
    for (std::size_t i = 0; i < k_signals.size(); ++i) {
      ::sigaction(k_signals[i], nullptr, &m_previous[i]);
      m_installed[i] = m_previous[i].sa_handler != SIG_IGN;
      if (m_installed[i]) {
        ::sigaction(k_signals[i], &m_ours, nullptr);
      }
    }
  }

  void restore_handlers() noexcept {
    for (std::size_t i = 0; i < k_signals.size(); ++i) {
      if (m_installed[i]) {
        ::sigaction(k_signals[i], &m_previous[i], nullptr);
      }
    }
  }

  void restore_terminal() noexcept { ::tcsetattr(m_fd, TCSANOW, &m_saved); }

  void drain_wake_pipe() noexcept {
    char bytes[16];
    while (::read(m_wake_read, bytes, sizeof bytes) > 0) {
    }
  }

  static std::size_t index_of(int signal) {
    for (std::size_t i = 0; i < k_signals.size(); ++i) {
      if (k_signals[i] == signal) {
        return i;
      }
    }
    return 0;
  }

  int m_fd;
  struct termios m_saved {};
  int m_wake_read = -1;
  int m_wake_write = -1;
  struct sigaction m_ours {};
  std::array<struct sigaction, k_signals.size()> m_previous{};
  std::array<bool, k_signals.size()> m_installed{};
};

}  // namespace

std::string read_secret_line(std::string_view prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    fail("open /dev/tty", errno);
  }
  const Descriptor tty(fd);
  return read_secret_line(tty.get(), prompt);
}

std::string read_secret_line(int fd, std::string_view prompt) {
  std::string line;
  int signal = 0;
  try {
    const std::lock_guard lock(g_mutex);
    Session session(fd);
    signal = session.read(prompt, line);
  } catch (...) {
    wipe(line);
    throw;
  }
  if (signal != 0) {
    wipe(line);
    // Our handlers are gone: the signal now does what it would have done without us.
    ::kill(::getpid(), signal);
    const char* name = sigabbrev_np(signal);
    throw Error(fmt::format("interrupted by signal SIG{}", name != nullptr ? name : "?"));
  }
  return line;
}

}  // namespace platform::terminal
