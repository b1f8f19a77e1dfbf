// A bounded pool of worker threads for concurrent tool calls and HTTP requests.
//
// Threads are started as tasks need them, up to the bound, and then kept: a server that is mostly
// idle, or serves one call at a time, holds only the threads it has used (each started thread
// costs its stack and, once it allocates, a malloc arena).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

class WorkerPool {
 public:
  // At most `threads` workers (0: one per hardware thread, at least two).
  explicit WorkerPool(std::size_t threads = 0);
  // Waits for the tasks already posted, then stops the workers.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker, in the order posted once a worker is free; any thread may post, also
  // a task. A task's exception is contained and logged, so tasks report their own failures.
  // Throws std::logic_error after join(), and std::system_error when no thread can be started to
  // run it.
  void post(std::function<void()> task);

  // Waits until every posted task has finished, including tasks posted by tasks meanwhile; posting
  // afterwards is a programming error.
  void join();

  // Workers started so far.
  std::size_t threads_started() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace platform
