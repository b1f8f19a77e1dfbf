/*
 * Replaces a file's contents in one step: the new bytes go to a temporary file beside the target,
 * and a rename then puts it in the target's place, so a reader opening the target finds the old
 * contents or the new, not a mixture. The constructor creates the temporary file, write() appends
 * to it, and commit() comes last. Unless commit() succeeds, the temporary file is removed and the
 * target stays as it was.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"

namespace platform {
namespace {

[[noreturn]] void fail(std::string message, int error) {
  throw Error(std::move(message), std::make_exception_ptr(std::system_error(error, std::generic_category())));
}

// A hidden name that cannot be mistaken for the target or for another program's file.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::uint32_t suffix = static_cast<std::uint32_t>(random());
  // Stays in the target's directory because rename() cannot cross file systems. For "a.json" and
  // suffix 42 the name is ".a.json.tmp-0000002a".
  return target.parent_path() / fmt::format(".{}.tmp-{:08x}", target.filename().string(), suffix);
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path target, mode_t mode) : m_target(std::move(target)) {
  // A clash with a leftover temporary file only costs another name.
  for (int attempt = 0;; ++attempt) {
    m_temporary = temporary_name(m_target);
    m_fd = ::open(m_temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (m_fd >= 0) {
      break;
    }
    const int error = errno;
    // Only a name clash is retried, with attempts 0 to 99 giving a hundred names at most.
    if (error != EEXIST || attempt == 99) {
      fail(fmt::format("create temporary file {}", m_temporary.string()), error);
    }
  }
  // open() applies the umask; the caller asked for exactly these bits.
  if (::fchmod(m_fd, mode) != 0) {
    const int error = errno;
    // Built before discard(), which clears m_temporary. The cleanup is explicit because no
    // destructor runs for an object whose constructor throws.
    std::string message = fmt::format("set permissions of {}", m_temporary.string());
    discard();
    fail(std::move(message), error);
  }
}

AtomicFile::~AtomicFile() {
  if (!m_committed) {
    discard();
  }
}

void AtomicFile::write(std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(m_fd, data.data(), data.size());
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) {
        continue;
      }
      fail(fmt::format("write {}", m_temporary.string()), error);
    }
    // The system may take only part: if 4 of 10 bytes were written, the next round offers the
    // other 6.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void AtomicFile::commit() {
  const auto give_up = [this](int error, std::string message) {
    discard();
    fail(std::move(message), error);
  };
  // Flushed before the rename, so that after a crash the target's name does not lead to data that
  // never reached the disk.
  if (::fsync(m_fd) != 0) {
    const int error = errno;
    give_up(error, fmt::format("flush {}", m_temporary.string()));
  }
  const int fd = m_fd;
  // Given up before close(), so that discard() on the failure path cannot close the same number
  // twice.
  m_fd = -1;
  if (::close(fd) != 0) {
    const int error = errno;
    give_up(error, fmt::format("close {}", m_temporary.string()));
  }
  if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
    const int error = errno;
    give_up(error, fmt::format("rename {} to {}", m_temporary.string(), m_target.string()));
  }
  m_committed = true;
}

void AtomicFile::discard() noexcept {
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  if (!m_temporary.empty()) {
    // Best effort: the file may already be gone, and a leftover hidden temporary file is harmless.
    ::unlink(m_temporary.c_str());
    // With both members reset, a second call does nothing, as when the destructor follows a failed
    // commit().
    m_temporary.clear();
  }
}

void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode) {
  AtomicFile file(target, mode);
  file.write(contents);
  file.commit();
}

}  // namespace platform
