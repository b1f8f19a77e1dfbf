/*
 * Adds a tag to an issue or removes one by sending a text command. run() picks the handler; add()
 * and remove() differ only in the command's wording and in their messages. Each builds the command
 * first, passes it to send(), which holds back under a dry run, and reports only after send() has
 * returned.
 */
#include <ostream>
#include <variant>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::tag {
namespace {

// Sends the command to the one issue, unless --dry-run.
void send(const vexil_client::client::Client& client, std::string_view issue_id, const std::string& command) {
  if (!dry_run()) {
    platform::with_context(fmt::format("apply `{}` to {}", command, issue_id),
                           [&] { vexil_client::api::apply_command_one(client, issue_id, command); });
  }
}

// The views are copied into strings because the JSON value has to own its text.
Json tag_envelope(std::string_view issue_id, std::string_view action, std::string_view tag) {
  Json members = Json::object();
  members["tag"] = std::string(tag);
  return envelope("issue", std::string(issue_id), action, std::move(members));
}

}  // namespace

// For the tag "urgent" this gives "tag urgent", or "remove tag urgent" when `remove` is set. The
// tag is inserted unquoted.
std::string command_text(std::string_view tag, bool remove) {
  // Braces would let the tag add command words of its own.
  if (tag.find_first_of("{}") != std::string_view::npos) {
    throw vexil_client::api::ApiError::invalid(fmt::format("tag '{}' must not contain '{{' or '}}'", tag));
  }
  return fmt::format("{}tag {}", remove ? "remove " : "", tag);
}

void add(const cli::IssueTagAddArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // command_text() is evaluated before send() is entered, so a tag with braces is refused in a dry
  // run too.
  send(client, args.issue_id, command_text(args.tag, false));
  if (args.json) {
    print_json(out, tag_envelope(args.issue_id, "tag-add", args.tag));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would tag {} with `{}`.\n", args.issue_id, args.tag));
  } else {
    say(out, fmt::format("Tagged {} with `{}`.\n", args.issue_id, args.tag));
  }
}

void remove(const cli::IssueTagRemoveArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  send(client, args.issue_id, command_text(args.tag, true));
  if (args.json) {
    print_json(out, tag_envelope(args.issue_id, "tag-remove", args.tag));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would remove tag `{}` from {}.\n", args.tag, args.issue_id));
  } else {
    say(out, fmt::format("Removed `{}` from {}.\n", args.tag, args.issue_id));
  }
}

void run(const cli::IssueTagCommands& command, const Config& config, std::ostream& out) {
  if (const auto* c = std::get_if<cli::IssueTagCommands::Add>(&command.value)) {
    add(c->args, config, out);
  } else {
    // Whatever is not Add is taken to be Remove. If the variant held another alternative, std::get
    // would throw std::bad_variant_access, so a new subcommand needs its own branch above.
    remove(std::get<cli::IssueTagCommands::Remove>(command.value).args, config, out);
  }
}

}  // namespace jx::commands::issue::tag
