// An open file descriptor owned by one object, closed when it goes.
#pragma once

#include <unistd.h>

namespace platform {

class Descriptor {
 public:
  // Takes `fd`, which may be negative (no descriptor, as a failed open gives).
  explicit Descriptor(int fd) noexcept : m_fd(fd) {}
  ~Descriptor() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const noexcept { return m_fd; }

  // Closes now and answers close's own result (0, or -1 with errno set): a write may only fail
  // there.
  int close() noexcept {
    const int result = ::close(m_fd);
    m_fd = -1;
    return result;
  }

 private:
  int m_fd;
};

}  // namespace platform
