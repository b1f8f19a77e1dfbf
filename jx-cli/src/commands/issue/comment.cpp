/*
 * Adds a comment to an issue, taking the text from the positional words or from a file. The text
 * is read and checked before the dry-run test, so a dry run also refuses an empty comment.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "vexil_client/api/issues.hpp"

namespace jx::commands::issue::comment {

void run(const cli::IssueCommentArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  // Stays empty when no words were given, which lets read_text_arg tell a missing argument from a
  // typed one.
  std::optional<std::string> typed;
  if (!args.text.empty()) {
    typed = join(args.text);
  }
  const std::optional<std::string> body = read_text_arg(typed, args.comment_file);
  // Blanks count as text; only nothing at all is refused.
  if (!body || body->empty()) {
    throw platform::MessageError("comment text is required: pass it positionally or via --comment-file");
  }
  if (!dry_run()) {
    platform::with_context("add comment", [&] { vexil_client::api::add_comment(client, args.issue_id, *body); });
  }
  // JSON takes precedence over the dry-run message, so both flags together print the envelope
  // without posting.
  if (args.json) {
    Json members = Json::object();
    members["text"] = *body;
    print_json(out, envelope("issue", args.issue_id, "comment", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would POST a comment to {}: {}\n", args.issue_id, *body));
  } else {
    say(out, fmt::format("Comment added to {}.\n", args.issue_id));
  }
}

}  // namespace jx::commands::issue::comment
