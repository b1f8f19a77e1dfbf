// Small text helpers shared by the REST operations: Unicode white space and lossy UTF-8.
//
// YouTrack texts are UTF-8, but a caller may hand any bytes; nothing here throws on bad input.
#pragma once

#include <string>
#include <string_view>

namespace vexil_client::detail {

// True for the code points of Unicode's White_Space property.
bool is_unicode_space(char32_t cp) noexcept;

// The text without Unicode white space at either end. Trimming stops at a byte that does not
// start a valid UTF-8 sequence.
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;

// True when the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text) noexcept;

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text with A to Z turned into a to z; every other byte kept.
std::string ascii_lower(std::string_view text);

// Same length and equal bytes once A to Z are lower-cased.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

}  // namespace vexil_client::detail
