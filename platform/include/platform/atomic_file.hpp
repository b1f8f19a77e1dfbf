// Replacing a user's file without ever leaving it half written.
//
//   platform::AtomicFile file(path, 0600);
//   file.write(text);
//   file.commit();  // the old file stays until this rename succeeds
//
// The data goes to a new temporary file in the target's directory, created with
// O_CREAT|O_EXCL|O_NOFOLLOW (never through a symbolic link, never into an existing file), and is
// flushed to disk before rename(2) puts it in place. Nothing is committed on destruction: an
// AtomicFile dropped without commit() (or whose commit failed) removes its temporary file and
// leaves the target as it was. A target that is a symbolic link is replaced by the file, not
// written through.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

class AtomicFile {
 public:
  // Creates the temporary file beside `target` with permission bits exactly `mode` (the umask
  // does not apply). The directory must exist. Throws platform::Error ("create temporary file
  // <path>", caused by the system error).
  AtomicFile(std::filesystem::path target, mode_t mode);
  ~AtomicFile();

  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends to the temporary file. Throws platform::Error ("write <temporary path>", caused by
  // the system error); the target is untouched.
  void write(std::string_view data);

  // Flushes the data to disk and renames the temporary file over the target. Throws
  // platform::Error naming the step that failed; the temporary file is then removed and the
  // target left as it was. Call at most once.
  void commit();

  const std::filesystem::path& target() const noexcept { return m_target; }
  const std::filesystem::path& temporary_path() const noexcept { return m_temporary; }

 private:
  void discard() noexcept;

  std::filesystem::path m_target;
  std::filesystem::path m_temporary;
  int m_fd = -1;
  bool m_committed = false;
};

// Writes `contents` to `target` through an AtomicFile with permission bits `mode`.
void write_file_atomically(const std::filesystem::path& target, std::string_view contents, mode_t mode);

}  // namespace platform
