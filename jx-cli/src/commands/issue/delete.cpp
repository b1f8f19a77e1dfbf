/*
 * Deletes one issue by its id, after a dry-run check and, unless --yes was given, a question to
 * the user. A refusal returns normally without sending the request, so the caller sees no error.
 */
#include <istream>
#include <ostream>
#include <string>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "commands/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::delete_ {

void run(const cli::IssueDeleteArgs& args, const Config& config, std::ostream& out, std::istream& in) {
  const vexil_client::client::Client client = config.client();
  // Tested before the prompt, so a dry run neither asks a question nor reads from `in`.
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would DELETE /api/issues/{}\n", args.issue_id));
    return;
  }
  if (!args.yes) {
    if (!confirm(fmt::format("Delete issue {}? [y/N] ", args.issue_id), in, out)) {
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
