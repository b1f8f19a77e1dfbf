// The text helpers the REST operations use: Unicode white space, lossy UTF-8 and ASCII case,
// from platform/text.hpp (one implementation for the whole system).
#pragma once

#include "platform/text.hpp"

namespace vexil_client::detail {

using platform::text::ascii_lower;
using platform::text::equals_ignore_ascii_case;
using platform::text::is_unicode_space;
using platform::text::is_valid_utf8;
using platform::text::trim;
using platform::text::trim_start;
using platform::text::utf8_lossy;

}  // namespace vexil_client::detail
