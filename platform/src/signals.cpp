#include "platform/signals.hpp"

#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace platform {

struct ShutdownSignal::Impl {
  boost::asio::io_context io;
  boost::asio::signal_set signals{io, SIGINT, SIGTERM};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<int> fired;

  void fire(int number) {
    {
      std::lock_guard lock(mutex);
      if (!fired) {
        fired = number;
      }
    }
    cv.notify_all();
  }
};

ShutdownSignal::ShutdownSignal() : m_impl(std::make_unique<Impl>()) {
  m_impl->signals.async_wait([impl = m_impl.get()](const boost::system::error_code& ec, int number) {
    if (!ec) {
      impl->fire(number);
    }
  });
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

ShutdownSignal::~ShutdownSignal() {
  boost::asio::post(m_impl->io, [impl = m_impl.get()] { impl->signals.cancel(); });
  m_impl->io.stop();
  m_impl->thread.join();
}

int ShutdownSignal::wait() {
  std::unique_lock lock(m_impl->mutex);
  m_impl->cv.wait(lock, [&] { return m_impl->fired.has_value(); });
  return *m_impl->fired;
}

std::optional<int> ShutdownSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_impl->mutex);
  if (!m_impl->cv.wait_for(lock, timeout, [&] { return m_impl->fired.has_value(); })) {
    return std::nullopt;
  }
  return m_impl->fired;
}

void ShutdownSignal::trigger() { m_impl->fire(0); }

}  // namespace platform
