// Waiting for the process's stop signals (SIGINT from Ctrl-C, SIGTERM from systemd).
#pragma once

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>

namespace platform {

class ShutdownSignal {
 public:
  // Starts listening for SIGINT and SIGTERM at once; signals that arrive before wait() are kept.
  // A listener that cannot be installed is an error (platform::Error "listen for signal N", the
  // system's reason as its cause), never a stop request: a server must not start unstoppable,
  // nor stop as soon as it started.
  ShutdownSignal();
  // The same for other signal numbers.
  explicit ShutdownSignal(std::initializer_list<int> numbers);
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Blocks until a stop signal arrives (returns its number) or trigger() is called (returns 0).
  // Throws platform::Error when the listener failed while waiting.
  int wait();

  // Like wait(), but gives up after `timeout` (nullopt).
  std::optional<int> wait_for(std::chrono::milliseconds timeout);

  // Ends a wait() from any thread, as if a signal had arrived.
  void trigger();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
