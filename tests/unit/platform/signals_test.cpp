// The stop-signal wait: signals kept from construction on, trigger(), and a listener that cannot
// be installed reported as an error rather than taken for a stop request.
#include "platform/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "platform/error.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ShutdownSignal, SignalsAreKeptFromConstructionOn) {
  for (const int number : {SIGINT, SIGTERM}) {
    platform::ShutdownSignal signal;
    ASSERT_EQ(::kill(::getpid(), number), 0);
    EXPECT_EQ(signal.wait_for(5s), number);
    // The first one stays the answer.
    signal.trigger();
    EXPECT_EQ(signal.wait(), number);
  }
}

TEST(ShutdownSignal, TriggerEndsAWaitOnAnotherThread) {
  platform::ShutdownSignal signal;
  EXPECT_EQ(signal.wait_for(20ms), std::nullopt);
  std::thread other([&] { signal.trigger(); });
  EXPECT_EQ(signal.wait(), 0);
  other.join();
}

TEST(ShutdownSignal, AListenerThatCannotBeInstalledIsAnError) {
  // The kernel lets nobody catch these; 0 and a huge number are no signal at all.
  for (const int number : {SIGKILL, SIGSTOP, 0, 100000}) {
    SCOPED_TRACE(number);
    try {
      platform::ShutdownSignal signal({SIGTERM, number});
      ADD_FAILURE() << "installed";
    } catch (const platform::Error& e) {
      EXPECT_EQ(std::string(e.what()), "listen for signal " + std::to_string(number));
      EXPECT_EQ(platform::causes_of(e).size(), 1U);
    }
  }
  // What was installed before the failure is gone again: a new listener still works.
  platform::ShutdownSignal signal;
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  EXPECT_EQ(signal.wait_for(5s), SIGTERM);
}

}  // namespace
