/*
 * Sets an issue's estimation, given in minutes, and reports the result as JSON or as a sentence. A
 * dry run goes through the same steps apart from the update request.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/custom_fields.hpp"

namespace jx::commands::issue::set_estimation {

void run(const cli::IssueSetEstimationArgs& args, const Config& config, std::ostream& out) {
  // Zero is refused before the client is built, so a dry run rejects it too.
  if (args.minutes == 0) {
    throw platform::MessageError("minutes must be a positive integer");
  }
  const vexil_client::client::Client client = config.client();
  if (!dry_run()) {
    platform::with_context("update estimation",
                           [&] { vexil_client::api::update_estimation(client, args.issue_id, args.minutes); });
  }
  // Comes before the dry-run test, so --json gives the envelope whether or not the update was
  // sent.
  if (args.json) {
    Json members = Json::object();
    members["minutes"] = args.minutes;
    print_json(out, envelope("issue", args.issue_id, "set-estimation", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would set estimation of {} to {} minutes.\n", args.issue_id, args.minutes));
  } else {
    say(out, fmt::format("Estimation updated for {} -> {} minutes.\n", args.issue_id, args.minutes));
  }
}

}  // namespace jx::commands::issue::set_estimation
