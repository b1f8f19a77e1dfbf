/*
 * Applies one YouTrack command to a list of issues in a single API call. Blank commands and empty
 * issue lists are refused first, so a dry run rejects them as well.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::apply {

void run(const cli::IssueApplyArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Trimming serves this test only; the command is sent and shown as typed, including outer
  // blanks.
  if (platform::text::trim(args.command).empty()) {
    throw platform::MessageError("--command is required");
  }
  if (args.issue_ids.empty()) {
    throw platform::MessageError("at least one issue id is required");
  }
  const std::string ids = join(args.issue_ids, ", ");
  if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would POST /api/commands with `{}` on {} issue(s): {}\n", args.command,
                         args.issue_ids.size(), ids));
    return;
  }
  // The id list goes out as a whole; the joined string is only for messages.
  platform::with_context(fmt::format("apply `{}`", args.command),
                         [&] { vexil_client::api::apply_command(client, args.issue_ids, args.command); });
  say(out, fmt::format("Applied `{}` to {}.\n", args.command, ids));
}

}  // namespace jx::commands::issue::apply
