// Small text helpers: decoding UTF-8, Unicode white space, trimming, lossy display of bytes, and
// ASCII case.
//
// Texts from users, files and servers are meant to be UTF-8 but may hold any bytes; nothing here
// throws on bad input. Any thread may call these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::text {

// One character decoded from UTF-8.
struct Decoded {
  char32_t code_point;  // U+FFFD for a malformed sequence
  std::size_t length;   // bytes taken; for a malformed sequence its longest valid-looking start (at least 1)
  bool valid;
};

// The character starting at byte `pos`, which must lie inside the text, by the rules of RFC 3629
// (no overlong forms, surrogates or values above U+10FFFF). A malformed sequence takes the bytes
// that a standard decoder replaces by one U+FFFD.
Decoded decode_utf8(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The byte offset of the first malformed sequence, or nullopt when the text is valid UTF-8.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) noexcept;

// The text with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text with every byte of a malformed sequence replaced by a U+FFFD of its own (a cut-off
// three-byte sequence gives two), as the command line shows bytes that are not UTF-8.
std::string utf8_lossy_per_byte(std::string_view bytes);

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t code_point) noexcept;

// The text without Unicode white space at either end (or at its start). Trimming stops at a byte
// that does not start a valid UTF-8 sequence.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;

// The text with A to Z turned into a to z; every other byte kept.
std::string ascii_lower(std::string_view text);

// Same length and equal bytes once A to Z are lower-cased.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace platform::text
