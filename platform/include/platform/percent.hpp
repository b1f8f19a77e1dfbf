// Percent-encoding of values placed into a REST path or query.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view value);

}  // namespace platform
