// Text helpers shared by the instance files and the registry: UTF-8, trimming, whole-file
// reading, and the small YAML reader and writer both file kinds use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text.hpp"

namespace vexil_config::detail {

// The byte offset of the first malformed UTF-8 sequence (or nullopt), and the text without
// Unicode white space at either end.
using platform::text::invalid_utf8_offset;
using platform::text::trim;

// The byte length of the character starting at `pos` (1 for a malformed byte).
std::size_t char_length(std::string_view text, std::size_t pos);

// What reading a whole file as UTF-8 found.
enum class ReadStatus { ok, absent, failed };

struct ReadResult {
  ReadStatus status;
  std::string text;         // the contents when ok
  std::exception_ptr error; // the system or decoding error otherwise
};

// Instance files and the pointer are a few lines; anything near this size is not one of them.
inline constexpr std::uint64_t k_max_file_bytes = 1 << 20;

// Reads the whole regular file (at most k_max_file_bytes) and checks that it is UTF-8. A FIFO, a
// device or a directory is refused without reading from it. `absent` when nothing is at the path (or a
// path component is not a directory).
ReadResult read_utf8_file(const std::filesystem::path& path);

// The scalar values of a YAML document that is one mapping. Keys in `keys` are returned with
// their values' text; other keys are ignored; a repeated key, a list or mapping as the value of a
// known key, and a top level that is not a mapping throw platform::MessageError naming
// `record` ("invalid type: sequence, expected struct Config"). An empty document, or one holding
// only an empty or null value, gives no keys.
std::map<std::string, std::string, std::less<>> read_yaml_record(std::string_view text, std::string_view record,
                                                                 std::initializer_list<std::string_view> keys);

// `value` as a YAML scalar that reads back as the same text: plain where that is unambiguous,
// else single- or double-quoted. Throws platform::MessageError when the value is not UTF-8.
std::string yaml_scalar(std::string_view value);

}  // namespace vexil_config::detail
