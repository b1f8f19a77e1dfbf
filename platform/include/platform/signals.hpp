// Waiting for the process's stop signals (SIGINT from Ctrl-C, SIGTERM from systemd).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace platform {

class ShutdownSignal {
 public:
  // Starts listening for SIGINT and SIGTERM at once; signals that arrive before wait() are kept.
  ShutdownSignal();
  ~ShutdownSignal();
  ShutdownSignal(const ShutdownSignal&) = delete;
  ShutdownSignal& operator=(const ShutdownSignal&) = delete;

  // Blocks until a stop signal arrives (returns its number) or trigger() is called (returns 0).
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
