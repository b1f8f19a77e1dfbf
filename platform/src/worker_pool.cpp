#include "platform/worker_pool.hpp"

#include <algorithm>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/log.hpp"

namespace platform {

struct WorkerPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  boost::asio::thread_pool pool;
  bool joined = false;
};

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) {
    threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  }
  m_impl = std::make_unique<Impl>(threads);
}

WorkerPool::~WorkerPool() { join(); }

void WorkerPool::post(std::function<void()> task) {
  boost::asio::post(m_impl->pool, [task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      // A task reports its own failures; one that escapes must not end the worker thread, and
      // must not pass unnoticed either.
      LOG(log::Level::error, "platform::worker_pool", "task failed", field("error", e.what()));
    } catch (...) {
      LOG(log::Level::error, "platform::worker_pool", "task failed", field("error", "unknown exception"));
    }
  });
}

void WorkerPool::join() {
  if (!m_impl->joined) {
    m_impl->joined = true;
    m_impl->pool.join();
  }
}

}  // namespace platform
