// Percent-encoding of values placed into a REST path or query.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits;
// a value that is exactly "." or ".." becomes "%2E" or "%2E%2E", so that it never forms a dot
// segment of a path.
std::string percent_encode(std::string_view value);

}  // namespace platform
