/*
 * Turns the first of a set of signals into a result that threads can wait for. A background thread
 * runs the io_context; its handler records either the signal number or a failure under the mutex
 * and wakes the waiters. The result is never cleared, so later waits return or throw at once.
 */
#include "platform/signals.hpp"

#include <csignal>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "platform/error.hpp"

namespace platform {
namespace {

std::exception_ptr system_cause(const boost::system::error_code& ec) {
  return std::make_exception_ptr(std::system_error(ec.value(), std::generic_category()));
}

}  // namespace

// The io_context is declared before the signal set, which is built on it and must be destroyed
// first.
struct ShutdownSignal::Impl {
  boost::asio::io_context io;
  boost::asio::signal_set signals{io};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<int> fired;
  std::exception_ptr failure;  // the listener broke: waits throw it

  void fire(int number) {
    {
      std::lock_guard lock(mutex);
      // The first outcome wins; a later signal, trigger or failure changes nothing.
      if (!fired && !failure) {
        fired = number;
      }
    }
    cv.notify_all();
  }

  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex);
      if (!fired && !failure) {
        failure = std::move(error);
      }
    }
    cv.notify_all();
  }

  // Under the lock, once fired or failed.
  int outcome() const {
    if (failure) {
      std::rethrow_exception(failure);
    }
    return *fired;
  }
};

ShutdownSignal::ShutdownSignal() : ShutdownSignal({SIGINT, SIGTERM}) {}

ShutdownSignal::ShutdownSignal(std::initializer_list<int> numbers) : m_impl(std::make_unique<Impl>()) {
  for (const int number : numbers) {
    boost::system::error_code ec;
    m_impl->signals.add(number, ec);
    if (ec) {
      throw Error(fmt::format("listen for signal {}", number), system_cause(ec));
    }
  }
  // The wait is queued before the thread starts, since run() returns at once when there is no
  // work. Cancellation is not recorded as a failure.
  m_impl->signals.async_wait([impl = m_impl.get()](const boost::system::error_code& ec, int number) {
    if (!ec) {
      impl->fire(number);
    } else if (ec != boost::asio::error::operation_aborted) {
      impl->fail(std::make_exception_ptr(Error("wait for a stop signal", system_cause(ec))));
    }
  });
  m_impl->thread = std::thread([impl = m_impl.get()] { impl->io.run(); });
}

ShutdownSignal::~ShutdownSignal() {
  boost::asio::post(m_impl->io, [impl = m_impl.get()] { impl->signals.cancel(); });
  m_impl->io.stop();
  // Joining comes before Impl is freed, because the thread and the handlers hold a raw pointer to
  // it.
  m_impl->thread.join();
}

int ShutdownSignal::wait() {
  std::unique_lock lock(m_impl->mutex);
  m_impl->cv.wait(lock, [&] { return m_impl->fired.has_value() || m_impl->failure != nullptr; });
  return m_impl->outcome();
}

std::optional<int> ShutdownSignal::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_impl->mutex);
  if (!m_impl->cv.wait_for(lock, timeout,
                           [&] { return m_impl->fired.has_value() || m_impl->failure != nullptr; })) {
    // Empty means the timeout passed with neither a signal nor a failure.
    return std::nullopt;
  }
  return m_impl->outcome();
}

// Wakes the waiters without a real signal; they get 0 unless an outcome was already recorded.
void ShutdownSignal::trigger() { m_impl->fire(0); }

}  // namespace platform
