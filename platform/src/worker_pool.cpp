#include "platform/worker_pool.hpp"

#include <semaphore.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/log.hpp"

namespace platform {

struct WorkerPool::Impl {
  explicit Impl(std::size_t bound) : max_threads(bound) {}

  // An idle worker sleeps on a semaphore of its own, and the one that went idle last is woken
  // first: its stack and caches are still warm, and workers the load does not need stay asleep.
  // A task's semaphore is posted once the pool's mutex is free, so the woken worker does not
  // wake only to wait for it (nor, as from a condition variable, take it back on waking). The
  // semaphores live as long as the pool, which outlives every post.
  class Idler {
   public:
    Idler() { ::sem_init(&m_semaphore, 0, 0); }
    ~Idler() { ::sem_destroy(&m_semaphore); }
    Idler(const Idler&) = delete;
    Idler& operator=(const Idler&) = delete;
    void wake() { ::sem_post(&m_semaphore); }
    void wait() {
      while (::sem_wait(&m_semaphore) != 0 && errno == EINTR) {
      }
    }

   private:
    sem_t m_semaphore;
  };

  const std::size_t max_threads;
  mutable std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  std::vector<std::thread> threads;
  std::deque<Idler> slots;    // one per worker started
  std::vector<Idler*> idlers;  // most recently idle last
  std::size_t waking = 0;      // workers woken that have not taken a task yet
  std::size_t started = 0;
  std::size_t busy = 0;  // tasks running
  bool joining = false;
  bool joined = false;

  void run_worker(Idler& self);

  // Under `mutex`: the idle worker to wake, now counted as waking, or none. Each idler taken is
  // woken exactly once.
  Idler* take_idler() {
    if (idlers.empty()) {
      return nullptr;
    }
    Idler* idler = idlers.back();
    idlers.pop_back();
    ++waking;
    return idler;
  }
  // Under `mutex`; only on the way out, where waking under the mutex costs nothing that matters.
  void wake_all() {
    while (Idler* idler = take_idler()) {
      idler->wake();
    }
  }
};

namespace {

void run_contained(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& e) {
    // A task reports its own failures; one that escapes must not end the worker thread, and
    // must not pass unnoticed either.
    LOG(log::Level::error, "platform::worker_pool", "task failed", field("error", e.what()));
  } catch (...) {
    LOG(log::Level::error, "platform::worker_pool", "task failed", field("error", "unknown exception"));
  }
}

}  // namespace

void WorkerPool::Impl::run_worker(Idler& self) {
  std::unique_lock lock(mutex);
  for (;;) {
    if (!tasks.empty()) {
      std::function<void()> task = std::move(tasks.front());
      tasks.pop_front();
      ++busy;
      lock.unlock();
      run_contained(task);
      task = nullptr;  // what the task holds is released before the pool counts it finished
      lock.lock();
      --busy;
      if (joining && busy == 0 && tasks.empty()) {
        wake_all();
      }
      continue;
    }
    // While a task runs it may still post, so a joining pool keeps its workers until none does.
    if (joining && busy == 0) {
      return;
    }
    idlers.push_back(&self);
    lock.unlock();
    self.wait();
    lock.lock();
    --waking;
  }
}

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) {
    threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  m_impl = std::make_unique<Impl>(threads);
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> task) {
  Impl& impl = *m_impl;
  Impl::Idler* idler = nullptr;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.joined) {
      throw std::logic_error("worker pool: task posted after join");
    }
    impl.tasks.push_back(std::move(task));
    // Every idle worker may already have been woken for a task queued before this one.
    if (impl.tasks.size() > impl.idlers.size() + impl.waking && impl.started < impl.max_threads) {
      try {
        Impl::Idler& slot = impl.slots.emplace_back();
        impl.threads.emplace_back([&impl, &slot] { impl.run_worker(slot); });
        ++impl.started;
        return;
      } catch (const std::system_error&) {
        impl.slots.pop_back();
        if (impl.started == 0) {
          impl.tasks.pop_back();  // nobody would ever run it
          throw;
        }
        // The workers there are run it when one is free.
      }
    }
    idler = impl.take_idler();
  }
  if (idler != nullptr) {
    idler->wake();
  }
}

void WorkerPool::join() {
  Impl& impl = *m_impl;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.joined) {
      return;
    }
    impl.joining = true;
    impl.wake_all();
  }
  // Workers leave only once no task runs and none is queued, and only tasks post before join
  // returns, so no thread is started after they have all left.
  for (;;) {
    {
      std::lock_guard lock(impl.mutex);
      threads.swap(impl.threads);
      if (threads.empty()) {
        impl.joined = true;
        return;
      }
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    threads.clear();
  }
}

std::size_t WorkerPool::threads_started() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->started;
}

}  // namespace platform
