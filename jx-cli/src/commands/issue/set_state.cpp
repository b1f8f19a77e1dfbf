/*
 * Moves an issue to the state typed on the command line, unless this is a dry run, and reports it
 * as JSON or text.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/custom_fields.hpp"

namespace jx::commands::issue::set_state {

void run(const cli::IssueSetStateArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::string state = join(args.state);
  // Catches both an empty word list, which joins to "", and words made of blanks alone, before any
  // request is sent.
  if (platform::text::trim(state).empty()) {
    throw platform::MessageError("state value is required");
  }
  if (!dry_run()) {
    platform::with_context("update state", [&] { vexil_client::api::update_state(client, args.issue_id, state); });
  }
  // JSON is tested first, so a dry run with --json prints the envelope, whose dry_run member tells
  // it apart from a real change.
  if (args.json) {
    Json members = Json::object();
    members["state"] = state;
    print_json(out, envelope("issue", args.issue_id, "set-state", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would set state of {} to {}.\n", args.issue_id, state));
  } else {
    say(out, fmt::format("State updated for {} -> {}.\n", args.issue_id, state));
  }
}

}  // namespace jx::commands::issue::set_state
