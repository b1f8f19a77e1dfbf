// Reading a file that a caller names, such as an upload, without being tricked into reading
// something else or more than allowed.
//
// The file is opened once and judged by the open descriptor (fstat), so a path swapped after the
// check does not matter; it must be a regular file, so a FIFO or a device cannot block the reader
// or feed it forever (opening does not wait for a FIFO's writer); and with a limit it is read with
// a bound of limit + 1 bytes, so a file growing while it is read is caught without reading more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace platform {

// Why read_regular_file failed. what() is the reason alone, without the path, for the caller to
// place in its own message: the system's error text ("No such file or directory"), "Is a
// directory" or "not a regular file" for something other than a regular file, or "the path holds
// a NUL byte".
class FileReadError : public Error {
 public:
  enum class Kind {
    open,         // the path could not be opened or its descriptor examined
    not_regular,  // it is a directory, FIFO, device or socket
    too_large,    // more bytes than the limit; size() says how many
    read,         // reading failed part way
  };

  FileReadError(Kind kind, const std::string& reason, std::uint64_t size = 0, int system_error = 0)
      : Error(reason), m_kind(kind), m_size(size), m_system_error(system_error) {}

  Kind kind() const noexcept { return m_kind; }
  // The errno behind an open or read failure (ENOENT: nothing at the path); 0 otherwise.
  int system_error() const noexcept { return m_system_error; }
  // For too_large: the file's size (what it held when last measured).
  std::uint64_t size() const noexcept { return m_size; }

 private:
  Kind m_kind;
  std::uint64_t m_size;
  int m_system_error;
};

// The whole contents of the regular file at `path`. With a limit, a file of more than `limit`
// bytes is refused (too_large) from its measured size before reading, or after reading limit + 1
// bytes should it have grown. Throws FileReadError. Any thread may call it.
std::string read_regular_file(const std::filesystem::path& path, std::optional<std::uint64_t> limit = std::nullopt);

}  // namespace platform
