#include "commands/work/shared.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace jx::commands::work {
namespace {

// An answer longer than this is no "yes"; the rest of the line is not kept.
constexpr std::size_t k_max_answer = 4096;

}  // namespace

bool confirm(std::string_view question, std::istream& in, std::ostream& out) {
  out << question;
  out.flush();
  out.clear();  // a failed flush is not the user's answer
  std::string answer;
  for (;;) {
    const int c = in.get();
    if (c == std::char_traits<char>::eof()) {
      if (in.bad()) {
        throw platform::MessageError("read confirmation from stdin",
                                     std::make_exception_ptr(platform::MessageError("input error")));
      }
      break;
    }
    if (c == '\n') {
      break;
    }
    if (answer.size() < k_max_answer) {
      answer.push_back(static_cast<char>(c));
    }
  }
  const std::string normalised = platform::text::ascii_lower(platform::text::trim(answer));
  return normalised == "y" || normalised == "yes";
}

std::int64_t now_ms() {
  if (const char* fixed = std::getenv("VEXIL_CLI_NOW")) {
    const std::string_view text(fixed);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
      return value;
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace jx::commands::work
