// A bounded pool of worker threads for concurrent tool calls and HTTP requests.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class WorkerPool {
 public:
  // `threads` workers (0: one per hardware thread, at least two).
  explicit WorkerPool(std::size_t threads = 0);
  // Waits for the tasks already posted, then stops the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; any thread may post. A task's exception is contained and dropped,
  // so tasks report their own failures.
  void post(std::function<void()> task);

  // Waits until every posted task has finished; posting afterwards is a programming error.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
