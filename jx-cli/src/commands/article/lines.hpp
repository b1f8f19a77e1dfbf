// Splitting an article's content into lines the way its text views count them.
#pragma once

#include <string_view>
#include <vector>

namespace jx::commands::article {

// Lines split at line feeds, a carriage return before a line feed dropped; a final line feed
// does not start an empty last line. At most `limit` lines are returned.
std::vector<std::string_view> content_lines(std::string_view content, std::size_t limit = SIZE_MAX);

}  // namespace jx::commands::article
