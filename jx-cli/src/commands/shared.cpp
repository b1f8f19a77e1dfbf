#include "commands/shared.hpp"

#include <istream>
#include <ostream>
#include <string>

#include "platform/error.hpp"
#include "platform/text.hpp"

namespace jx::commands {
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

Connection connect(const Selection& selection) {
  vexil_config::LoadedConfig active = vexil_config::Config::load_active(selection.config, selection.instance);
  vexil_client::client::Client client = active.config.client();
  return Connection{std::move(active), std::move(client)};
}

}  // namespace jx::commands
