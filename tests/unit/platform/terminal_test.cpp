#include "platform/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace {

// A pseudo-terminal: the test types on the master side, the reader sits on the slave side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(m_master, 0);
    EXPECT_EQ(::grantpt(m_master), 0);
    EXPECT_EQ(::unlockpt(m_master), 0);
    m_slave = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
    EXPECT_GE(m_slave, 0);
  }
  ~PseudoTerminal() {
    ::close(m_slave);
    ::close(m_master);
  }

  int slave() const { return m_slave; }

  bool echo_on() const {
    struct termios settings {};
    ::tcgetattr(m_slave, &settings);
    return (settings.c_lflag & ECHO) != 0;
  }

  void type(std::string_view text) const { ASSERT_EQ(::write(m_master, text.data(), text.size()), ssize_t(text.size())); }

  // What the terminal showed: read until `until` appears (waiting up to 5 s for it), or, without
  // `until`, until the output has been quiet for a moment.
  std::string screen(std::string_view until = {}) {
    for (;;) {
      if (!until.empty() && m_shown.find(until) != std::string::npos) {
        break;
      }
      pollfd fd{m_master, POLLIN, 0};
      if (::poll(&fd, 1, until.empty() ? 200 : 5000) <= 0) {
        break;
      }
      char buffer[256];
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      m_shown.append(buffer, static_cast<std::size_t>(n));
    }
    return m_shown;
  }

 private:
  int m_master = -1;
  int m_slave = -1;
  std::string m_shown;
};

TEST(ReadSecretLine, ReadsWithoutEchoAndRestoresTheTerminal) {
  PseudoTerminal tty;
  ASSERT_TRUE(tty.echo_on());
  std::future<std::string> line =
      std::async(std::launch::async, [&] { return platform::terminal::read_secret_line(tty.slave(), "API token: "); });
  EXPECT_EQ(tty.screen("API token: "), "API token: ");
  EXPECT_FALSE(tty.echo_on());
  tty.type("perm:s3cret \n");
  EXPECT_EQ(line.get(), "perm:s3cret ");
  EXPECT_TRUE(tty.echo_on());
  // The Enter is answered with a line break; the secret never shows.
  EXPECT_EQ(tty.screen(), "API token: \r\n");
}

TEST(ReadSecretLine, EndOfInputEndsTheLine) {
  PseudoTerminal tty;
  std::future<std::string> line =
      std::async(std::launch::async, [&] { return platform::terminal::read_secret_line(tty.slave(), "> "); });
  tty.screen("> ");
  tty.type("\x04");
  EXPECT_EQ(line.get(), "");
  EXPECT_TRUE(tty.echo_on());
}

TEST(ReadSecretLine, NotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  try {
    platform::terminal::read_secret_line(fds[0], "> ");
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "read terminal settings");
    EXPECT_EQ(platform::causes_of(e).size(), 1u);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

std::atomic<int> g_caught{0};
extern "C" void note_signal(int signal) { g_caught = signal; }

TEST(ReadSecretLine, InterruptRestoresTheTerminalAndReachesThePreviousHandler) {
  PseudoTerminal tty;
  struct sigaction previous {};
  struct sigaction ours {};
  ours.sa_handler = note_signal;
  sigemptyset(&ours.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ours, &previous), 0);
  g_caught = 0;

  std::future<std::string> line =
      std::async(std::launch::async, [&] { return platform::terminal::read_secret_line(tty.slave(), "API token: "); });
  tty.screen("API token: ");
  tty.type("half");
  // Give the line discipline time to take the typed text in (with echo off) before the signal.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(::getpid(), SIGINT);  // lands on any thread; the reader must still wake up
  try {
    line.get();
    ADD_FAILURE() << "no error";
  } catch (const platform::Error& e) {
    EXPECT_STREQ(e.what(), "interrupted by signal SIGINT");
  }
  EXPECT_EQ(g_caught.load(), SIGINT);
  EXPECT_TRUE(tty.echo_on());
  EXPECT_EQ(tty.screen(), "API token: \r\n");
  // The half-typed secret was dropped, not left for the next reader of the terminal.
  tty.type("next\n");
  char buffer[64] = {};
  EXPECT_EQ(::read(tty.slave(), buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer), "next\n");

  // Our handler is back in place.
  struct sigaction now {};
  ::sigaction(SIGINT, &previous, &now);
  EXPECT_EQ(now.sa_handler, note_signal);
}

}  // namespace
