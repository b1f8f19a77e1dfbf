/*
 * Sets one named field of an issue to a value typed as one or more words, then reports the result
 * as JSON or as a line of text.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/custom_fields.hpp"

namespace jx::commands::issue::set_field {

void run(const cli::IssueSetFieldArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::string value = join(args.value);
  // Trimming serves only this test. The joined text itself is sent as typed, so the words "In" and
  // "Progress" go out as "In Progress".
  if (platform::text::trim(value).empty()) {
    throw platform::MessageError("value is required");
  }
  if (platform::text::trim(args.field).empty()) {
    throw platform::MessageError("field name is required");
  }
  // A dry run skips just this request: the client is still built and blank arguments are still
  // refused, so both modes reject the same input.
  if (!dry_run()) {
    platform::with_context(fmt::format("set {} on {}", args.field, args.issue_id), [&] {
      vexil_client::api::update_enum_field(client, args.issue_id, args.field, value);
    });
  }
  if (args.json) {
    Json members = Json::object();
    members["field"] = args.field;
    members["value"] = value;
    print_json(out, envelope("issue", args.issue_id, "set-field", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would set {} on {} to {}.\n", args.field, args.issue_id, value));
  } else {
    say(out, fmt::format("{} updated for {} -> {}.\n", args.field, args.issue_id, value));
  }
}

}  // namespace jx::commands::issue::set_field
