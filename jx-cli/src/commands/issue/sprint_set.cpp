/*
 * Puts one or more issues into a sprint of a board. The board is settled first, because looking up
 * the current sprint needs it; the sprint is settled next, and only then is the change sent. Both
 * follow the same precedence: a non-blank option, then the configuration.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/issue/issue.hpp"
#include "commands/issue/shared.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"
#include "vexil_client/api/agile.hpp"
#include "vexil_client/sprint_resolution.hpp"

namespace jx::commands::issue::sprint_set {

std::string pick_board(const Config& config, const std::optional<std::string>& board) {
  // A blank option counts as not given and falls through to the configuration. A non-blank one is
  // returned untrimmed.
  if (board && !platform::text::trim(*board).empty()) {
    return *board;
  }
  if (!config.board_name.empty()) {
    return config.board_name;
  }
  throw platform::MessageError("no board specified: pass --board <name> or set `config set board <name>`");
}

std::string resolve_sprint(const vexil_client::client::Client& client, const Config& config, std::string_view board,
                           const std::optional<std::string>& sprint) {
  if (sprint && !platform::text::trim(*sprint).empty()) {
    return *sprint;
  }
  // The configured default is used with whichever board was picked, and it spares the request that
  // lists the sprints.
  if (!config.default_sprint.empty()) {
    return config.default_sprint;
  }
  const std::vector<vexil_client::models::Sprint> sprints =
      platform::with_context("list sprints", [&] { return vexil_client::api::list_sprints(client, board); });
  const std::optional<vexil_client::models::Sprint> current =
      vexil_client::sprint_resolution::determine_current_sprint_now(sprints);
  // With neither an option nor a default there is nothing to fall back on, so the command stops
  // here instead of sending a change without a sprint.
  if (!current) {
    throw platform::MessageError(fmt::format(
        "could not determine current sprint for board '{}' (no sprints found); pass --sprint <name>", board));
  }
  return current->name;
}

void run(const cli::IssueSprintSetArgs& args, const Config& config, std::ostream& out) {
  const vexil_client::client::Client client = config.client();
  const std::string board = pick_board(config, args.board);
  // This runs before the dry-run test, so a dry run may still list the board's sprints; that lets
  // its message name the real sprint.
  const std::string sprint = resolve_sprint(client, config, board, args.sprint);
  const std::string ids = join(args.issue_ids, ", ");
  if (!dry_run()) {
    platform::with_context("apply sprint to issues",
                           [&] { vexil_client::api::set_issues_sprint(client, args.issue_ids, board, sprint); });
  }
  if (args.json) {
    Json members = Json::object();
    members["board"] = board;
    members["sprint"] = sprint;
    print_json(out, envelope("issues", args.issue_ids, "sprint-set", std::move(members)));
  } else if (dry_run()) {
    say(out, fmt::format("DRY-RUN: would move {} to sprint {} on board {}.\n", ids, sprint, board));
  } else {
    say(out, fmt::format("Sprint updated for {} -> {} ({}).\n", ids, sprint, board));
  }
}

}  // namespace jx::commands::issue::sprint_set
