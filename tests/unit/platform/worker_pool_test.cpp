// The worker pool: threads started on demand up to the bound, join covering tasks posted by tasks.
#include "platform/worker_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using platform::WorkerPool;

TEST(WorkerPoolTest, StartsThreadsOnlyWhenTasksNeedThem) {
  WorkerPool pool(8);
  EXPECT_EQ(pool.threads_started(), 0U);
  std::promise<void> done;
  pool.post([&done] { done.set_value(); });
  done.get_future().wait();
  pool.join();
  EXPECT_EQ(pool.threads_started(), 1U);
}

TEST(WorkerPoolTest, RunsAtMostItsBoundAtOnceAndEveryTaskInTheEnd) {
  constexpr int k_bound = 3;
  constexpr int k_tasks = 10;
  WorkerPool pool(k_bound);
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  int finished = 0;
  bool release = false;
  for (int i = 0; i < k_tasks; ++i) {
    pool.post([&] {
      std::unique_lock lock(mutex);
      most = std::max(most, ++running);
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
      --running;
      ++finished;
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == k_bound; }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a worker beyond the bound
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(running, k_bound);
    release = true;
  }
  changed.notify_all();
  pool.join();
  EXPECT_EQ(most, k_bound);
  EXPECT_EQ(finished, k_tasks);
  EXPECT_EQ(pool.threads_started(), static_cast<std::size_t>(k_bound));
}

// Tasks that come one at a time go to the workers that went idle last, not round all the started ones.
TEST(WorkerPoolTest, OneTaskAtATimeKeepsToTheWorkersIdleLast) {
  constexpr int k_bound = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  WorkerPool pool(k_bound);
  {
    for (int i = 0; i < k_bound; ++i) {
      pool.post([&] {
        std::unique_lock lock(mutex);
        ++running;
        changed.notify_all();
        changed.wait(lock, [&] { return running == k_bound; });
      });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return running == k_bound; }));
  }
  ASSERT_EQ(pool.threads_started(), static_cast<std::size_t>(k_bound));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for all of them to go idle
  // Each task comes once the last one's worker has had time to go idle again, so one worker does
  // nearly all the work (a descheduled one may leave a task to another); taking the longest idle
  // would go round all eight.
  std::set<std::thread::id> used;
  for (int i = 0; i < 20; ++i) {
    auto ran = std::make_shared<std::promise<std::thread::id>>();
    pool.post([ran] { ran->set_value(std::this_thread::get_id()); });
    const std::thread::id id = ran->get_future().get();
    used.insert(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pool.join();
  EXPECT_LE(used.size(), 4U);
}

TEST(WorkerPoolTest, JoinWaitsForTasksPostedByTasks) {
  WorkerPool pool(2);
  std::atomic<int> runs{0};
  std::function<void(int)> chain = [&](int left) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    ++runs;
    if (left > 0) {
      pool.post([&chain, left] { chain(left - 1); });
    }
  };
  pool.post([&chain] { chain(49); });
  pool.join();
  EXPECT_EQ(runs.load(), 50);
  EXPECT_THROW(pool.post([] {}), std::logic_error);
}

TEST(WorkerPoolTest, AFailingTaskLeavesItsWorkerServing) {
  WorkerPool pool(1);
  std::atomic<int> runs{0};
  pool.post([] { throw std::runtime_error("task failure"); });
  pool.post([] { throw 42; });
  pool.post([&runs] { ++runs; });
  pool.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(pool.threads_started(), 1U);
}

}  // namespace
