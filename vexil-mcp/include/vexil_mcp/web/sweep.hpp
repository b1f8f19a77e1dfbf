// The expiry sweep: a background task that deletes expired and used codes and expired tokens
// once per period, so the tables stay small. The statements that read them ignore dead rows
// already; the sweep only reclaims space.
#pragma once

#include <chrono>
#include <memory>

#include "vexil_mcp/db/pool.hpp"

namespace vexil_mcp::web::sweep {

// When the tick after one that was due at `due` and fired at `fired` is due: one period after the
// due time, or one full period after a late tick (never a burst to catch up).
std::chrono::steady_clock::time_point next_tick(std::chrono::steady_clock::time_point due,
                                                std::chrono::steady_clock::time_point fired,
                                                std::chrono::steady_clock::duration period);

// The running task. Stopping (or dropping the handle) ends it where it waits for the next tick;
// a sweep in progress finishes its current statement first.
class SweepTask {
 public:
  struct State;
  explicit SweepTask(std::shared_ptr<State> state) noexcept;
  ~SweepTask();
  SweepTask(const SweepTask&) = delete;
  SweepTask& operator=(const SweepTask&) = delete;
  SweepTask(SweepTask&&) noexcept;
  SweepTask& operator=(SweepTask&&) = delete;

  // Ends the task and waits for its thread. Later calls return at once.
  void abort();

 private:
  std::shared_ptr<State> m_state;
};

// Starts the loop and returns at once; the first sweep runs immediately. A failed sweep is logged
// at WARN and tried again on the next tick.
SweepTask spawn_sweep_task(db::Pool pool, std::chrono::steady_clock::duration period);

}  // namespace vexil_mcp::web::sweep
