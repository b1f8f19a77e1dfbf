/*
 * Checks read_regular_file from both sides: the bytes it returns and the FileReadError it throws.
 * The refusal tests go through failure_of, which turns the thrown error into an optional, so that
 * one table can compare kind, reason and size. The files are made in a TempDir of each test, apart
 * from fixed system paths such as /dev/null and /proc/self/status.
 */
#include "platform/file_read.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using platform::FileReadError;
using Kind = platform::FileReadError::Kind;

// The failure of read_regular_file, or none.
std::optional<FileReadError> failure_of(const fs::path& path, std::optional<std::uint64_t> limit) {
  try {
    // The bytes read are dropped, and an exception of another type passes through and fails the
    // calling test.
    platform::read_regular_file(path, limit);
  } catch (const FileReadError& e) {
    return e;
  }
  return std::nullopt;
}

TEST(ReadRegularFile, ReadsTheWholeFileUpToTheLimit) {
  const test_support::TempDir dir;
  // The length 4 keeps the embedded NUL; from the literal alone the string would end after "a". It
  // is also the limit passed below, which shows that a file of exactly the limit is read.
  const std::string bytes("a\0b\xff", 4);
  test_support::write_file(dir.path() / "f", bytes);
  EXPECT_EQ(platform::read_regular_file(dir.path() / "f"), bytes);
  EXPECT_EQ(platform::read_regular_file(dir.path() / "f", 4), bytes);
  test_support::write_file(dir.path() / "empty", "");
  EXPECT_EQ(platform::read_regular_file(dir.path() / "empty", 0), "");
}

TEST(ReadRegularFile, RefusesWhatIsNotARegularFileOfAtMostTheLimit) {
  const test_support::TempDir dir;
  fs::create_directory(dir.path() / "sub");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  test_support::write_file(dir.path() / "five", "12345");
  fs::create_symlink(dir.path() / "five", dir.path() / "link");
  struct Case {
    fs::path path;
    std::optional<std::uint64_t> limit;
    Kind kind;
    std::string reason;
    std::uint64_t size;
  };
  const Case cases[] = {
      {dir.path() / "missing", std::nullopt, Kind::open, "No such file or directory", 0},
      {"", std::nullopt, Kind::open, "No such file or directory", 0},
      {std::string("f\0x", 3), std::nullopt, Kind::open, "the path holds a NUL byte", 0},
      {dir.path() / "sub", std::nullopt, Kind::not_regular, "Is a directory", 0},
      {dir.path() / "pipe", std::nullopt, Kind::not_regular, "not a regular file", 0},  // opening does not wait
      {"/dev/null", std::nullopt, Kind::not_regular, "not a regular file", 0},
      {dir.path() / "five", 4, Kind::too_large, "", 5},
      {dir.path() / "link", 4, Kind::too_large, "", 5},  // links are followed
  };
  for (const Case& c : cases) {
    const std::optional<FileReadError> failure = failure_of(c.path, c.limit);
    // Must end the test, because the lines below dereference the optional.
    ASSERT_TRUE(failure.has_value()) << c.path;
    EXPECT_EQ(failure->kind(), c.kind) << c.path;
    // The size column counts for too_large alone; the other rows hold a filler 0 there and are
    // compared by their text.
    if (c.kind == Kind::too_large) {
      EXPECT_EQ(failure->size(), c.size) << c.path;
    } else {
      EXPECT_EQ(std::string(failure->what()), c.reason) << c.path;
    }
  }
}

TEST(ReadRegularFile, StopsOneBytePastTheLimitWhenTheFileHoldsMoreThanItsSize) {
  // Files under /proc report a size of 0 but hold more: the read bound catches them.
  const std::optional<FileReadError> failure = failure_of("/proc/self/status", 10);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->kind(), Kind::too_large);
  // The limit 10 plus the one byte that proves there is more, not the full length of the file.
  EXPECT_EQ(failure->size(), 11U);
  EXPECT_FALSE(platform::read_regular_file("/proc/self/status").empty());
}

}  // namespace
