#include "platform/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/descriptor.hpp"

namespace platform {
namespace {

using Kind = FileReadError::Kind;

std::string os_error(int error) { return std::generic_category().message(error); }

[[noreturn]] void fail(Kind kind, int error) { throw FileReadError(kind, os_error(error), 0, error); }

}  // namespace

std::string read_regular_file(const std::filesystem::path& path, std::optional<std::uint64_t> limit) {
  // The system would read the path only up to the NUL: another file than the one named.
  if (path.native().find('\0') != std::string::npos) {
    throw FileReadError(Kind::open, "the path holds a NUL byte");
  }
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (raw < 0) {
    fail(Kind::open, errno);
  }
  const Descriptor fd(raw);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    fail(Kind::open, errno);
  }
  if (!S_ISREG(info.st_mode)) {
    throw FileReadError(Kind::not_regular, S_ISDIR(info.st_mode) ? os_error(EISDIR) : "not a regular file");
  }
  const auto measured = static_cast<std::uint64_t>(info.st_size);
  if (limit && measured > *limit) {
    throw FileReadError(Kind::too_large, "the file exceeds the limit", measured);
  }

  // Sized for the file as measured, growing up to one byte past the limit should it grow.
  constexpr std::size_t k_unbounded = std::numeric_limits<std::size_t>::max();
  const std::size_t bound = limit && *limit < k_unbounded ? static_cast<std::size_t>(*limit) + 1 : k_unbounded;
  std::string data(std::min(static_cast<std::size_t>(measured) + 1, bound), '\0');
  std::size_t used = 0;
  while (used < bound) {
    if (used == data.size()) {
      data.resize(data.size() > bound / 2 ? bound : data.size() * 2);
    }
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(Kind::read, errno);
    }
    if (n == 0) {
      break;
    }
    used += static_cast<std::size_t>(n);
  }
  if (limit && used > *limit) {
    // The file grew after it was measured; report what it holds now.
    std::uint64_t size = used;
    if (::fstat(fd.get(), &info) == 0) {
      size = std::max(size, static_cast<std::uint64_t>(info.st_size));
    }
    throw FileReadError(Kind::too_large, "the file exceeds the limit", size);
  }
  data.resize(used);
  return data;
}

}  // namespace platform
