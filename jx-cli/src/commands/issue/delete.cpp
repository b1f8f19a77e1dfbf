#include <istream>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::delete_ {

bool confirms(std::string_view answer) {
  const std::string word = platform::text::ascii_lower(platform::text::trim(answer));
  return word == "y" || word == "yes";
}

void run(const cli::IssueDeleteArgs& args, const Config& config, std::ostream& out, std::istream& in) {
  const vexil_client::client::Client client = config.client();
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would DELETE /api/issues/{}\n", args.issue_id));
    return;
  }
  if (!args.yes) {
    // Asked and answered under --quiet too: the question is not a result line.
    out << fmt::format("Delete issue {}? [y/N] ", args.issue_id);
    out.flush();
    const std::string answer = platform::with_context("read confirmation from stdin", [&] {
      std::string line;
      std::getline(in, line);
      if (in.bad()) {
        throw platform::MessageError("standard input could not be read");
      }
      return line;
    });
    // End of input is an empty answer, which declines.
    if (!confirms(answer)) {
      out << "Aborted.\n";
      out.flush();
      return;
    }
  }
  platform::with_context(fmt::format("delete {}", args.issue_id),
                         [&] { vexil_client::api::delete_issue(client, args.issue_id); });
  say(out, fmt::format("Deleted issue {}.\n", args.issue_id));
}

}  // namespace jx::commands::issue::delete_
