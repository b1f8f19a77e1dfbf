// Percent-encoding of values placed into a REST path or query, and its decoding.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits;
// a value that is exactly "." or ".." becomes "%2E" or "%2E%2E", so that it never forms a dot
// segment of a path.
std::string percent_encode(std::string_view value);

// The value of a hex digit (either case), or -1 for any other byte.
int hex_digit_value(char c);

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is. With `plus_is_space`
// (form encoding) "+" becomes a blank.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace platform
