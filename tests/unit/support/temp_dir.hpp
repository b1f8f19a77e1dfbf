// A private temporary directory for a test's files, and small helpers to write and read them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// A fresh directory made by mkdtemp under the system's temporary directory, its name starting
// with `prefix`; removed with everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "vexil-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const noexcept { return m_path; }

 private:
  std::filesystem::path m_path;
};

// The file's bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file, creating missing parent directories.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// The permission bits of the path itself (a symbolic link is not followed).
mode_t mode_of(const std::filesystem::path& path);

}  // namespace test_support
