/*
 * Runs a background thread that sweeps expired codes and tokens once a period until its SweepTask
 * is aborted or destroyed. The thread and its owner share a State, whose mutex guards `stopping`.
 */
#include "vexil_mcp/web/sweep.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/log.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/web/oauth_as.hpp"

namespace vexil_mcp::web::sweep {

using Clock = std::chrono::steady_clock;

struct SweepTask::State {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;
};

namespace {

constexpr std::string_view k_target = "vexil_mcp::web::sweep";

void sweep_once(const db::Pool& pool) {
  try {
    db::sweep_expired(pool, db::now_unix());
  } catch (const std::exception& e) {
    LOG(platform::log::Level::warn, k_target,
        "db: sweep of expired codes and tokens failed; retrying on the next tick",
        field("error", oauth_as::error_chain(e)));
  }
}

}  // namespace

// With a period of 60 s and a tick due at 100 s, firing 3 ms late keeps the next at 160 s, while
// firing at 110 s moves it to 170 s.
Clock::time_point next_tick(Clock::time_point due, Clock::time_point fired, Clock::duration period) {
  // A wake-up a little after its time is not late; without this margin every tick would drift.
  constexpr auto k_late = std::chrono::milliseconds(5);
  return fired > due + k_late ? fired + period : due + period;
}

SweepTask::SweepTask(std::shared_ptr<State> state) noexcept : m_state(std::move(state)) {}

SweepTask::SweepTask(SweepTask&& other) noexcept = default;

SweepTask::~SweepTask() { abort(); }

// Waits for a sweep in progress to finish. Clearing m_state makes a second call, or one on a
// moved-from task, do nothing.
void SweepTask::abort() {
  if (!m_state) {
    return;
  }
  {
    const std::lock_guard lock(m_state->mutex);
    m_state->stopping = true;
  }
  m_state->wake.notify_all();
  if (m_state->thread.joinable()) {
    m_state->thread.join();
  }
  m_state.reset();
}

SweepTask spawn_sweep_task(db::Pool pool, Clock::duration period) {
  auto state = std::make_shared<SweepTask::State>();
  // The raw pointer stays valid because abort joins the thread before it releases the State.
  state->thread = std::thread([state = state.get(), pool = std::move(pool), period] {
    Clock::time_point due = Clock::now();
    std::unique_lock lock(state->mutex);
    while (true) {
      if (state->wake.wait_until(lock, due, [&] { return state->stopping; })) {
        return;
      }
      const Clock::time_point fired = Clock::now();
      // Unlocked while sweeping so that abort can set the flag meanwhile.
      lock.unlock();
      sweep_once(pool);
      lock.lock();
      due = next_tick(due, fired, period);
    }
  });
  return SweepTask(std::move(state));
}

}  // namespace vexil_mcp::web::sweep
