/*
 * Runs the sprint subcommands against one agile board. A single entry point connects, settles
 * which board is meant and hands both to the chosen subcommand, which writes to the stream it is
 * given. Listing and finding the current sprint both fetch the board's sprints and differ in what
 * they print. Creating and updating parse their dates first, then either describe the request
 * under --dry-run or send it and print the sprint that came back. API failures gain a context
 * naming the operation.
 */
#include "commands/sprint/sprint.hpp"

#include <iostream>
#include <variant>

#include <fmt/format.h>

#include "commands/work/shared.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "platform/text.hpp"
#include "runtime.hpp"
#include "vexil_client/api/agile.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/output.hpp"
#include "vexil_client/sprint_resolution.hpp"

namespace jx::commands::sprint {
namespace {

// An absent option stays nullopt, so the request builder can tell "not given" from a date. The
// option's own name is the error context, which shows the user whether --start or --finish was
// malformed.
std::optional<std::int64_t> parse_date(const std::optional<std::string>& text, std::string_view option) {
  if (!text) {
    return std::nullopt;
  }
  return platform::with_context(option, [&] { return vexil_client::output::parse_ymd_to_ms_utc(*text); });
}

// Under --dry-run nothing is sent: the request is described instead. The board and sprint are
// not looked up, so they appear by name in angle brackets.
void print_dry_run(std::string_view endpoint, const platform::json::Json& payload, std::ostream& out) {
  // Quiet mode drops the description only. The callers make their argument checks before calling
  // this, so a bad dry run still fails under --quiet.
  if (!runtime::is_quiet()) {
    out << fmt::format("DRY-RUN: would POST {}\npayload: {}\n", endpoint, platform::json::dump(payload, false));
  }
  out.flush();
}

}  // namespace

// The connection is a local that owns both the configuration and the client; the references below
// borrow from it and must not outlive this call.
void run(const cli::SprintCommands& command, const Selection& selection) {
  const Connection connection = connect(selection);
  const vexil_client::client::Client& client = connection.client;
  const vexil_config::Config& config = connection.active.config;
  std::visit(
      [&](const auto& c) {
        using T = std::decay_t<decltype(c)>;
        // Resolved once for every subcommand and before any of them runs, so a missing board fails
        // before a sprint request is made.
        const std::string board = resolve_board(config, c.args.board);
        if constexpr (std::is_same_v<T, cli::SprintCommands::List>) {
          list(c.args, board, client, std::cout);
        } else if constexpr (std::is_same_v<T, cli::SprintCommands::Current>) {
          // The clock is read here and passed in, which leaves the result of current dependent on
          // its arguments alone.
          current(c.args, board, client, work::now_ms(), std::cout);
        } else if constexpr (std::is_same_v<T, cli::SprintCommands::Create>) {
          create(c.args, board, client, std::cout);
        } else {
          // The final branch takes whatever alternative is left. A new subcommand needs its own
          // branch above, or it is passed to update.
          update(c.args, board, client, std::cout);
        }
      },
      command.value);
}

// Trimming serves only the blank test: "  Team " is returned with its spaces, while "   " falls
// through to the configured board.
std::string resolve_board(const vexil_config::Config& config, const std::optional<std::string>& board) {
  if (board && !platform::text::trim(*board).empty()) {
    return *board;
  }
  if (!config.board_name.empty()) {
    return config.board_name;
  }
  throw platform::MessageError("no board specified: pass --board <name> or set `config set board <name>`");
}

void list(const cli::SprintListArgs& args, const std::string& board, const vexil_client::client::Client& client,
          std::ostream& out) {
  // The fetch finishes before anything is written, so a failed request leaves no partial output.
  const std::vector<vexil_client::models::Sprint> sprints =
      platform::with_context("list sprints", [&] { return vexil_client::api::list_sprints(client, board); });
  if (args.json) {
    out << platform::with_context("serialize sprints as JSON", [&] { return platform::json::to_text(sprints); })
        << '\n';
  } else {
    render_sprint_list(board, sprints, out);
  }
  out.flush();
}

void current(const cli::SprintCurrentArgs& args, const std::string& board,
             const vexil_client::client::Client& client, std::int64_t now_ms, std::ostream& out) {
  const std::vector<vexil_client::models::Sprint> sprints =
      platform::with_context("list sprints", [&] { return vexil_client::api::list_sprints(client, board); });
  // A time before the epoch is clamped, so -5 becomes 0 and the resolver never receives a negative
  // time.
  const std::optional<vexil_client::models::Sprint> found =
      vexil_client::sprint_resolution::determine_current_sprint(sprints, std::max<std::int64_t>(0, now_ms));
  if (found) {
    if (args.json) {
      out << platform::with_context("serialize current sprint", [&] { return platform::json::to_text(*found); })
          << '\n';
    } else {
      out << fmt::format("Current sprint for board '{}': {}\n", board, found->name);
    }
  } else if (args.json) {
    // With --json a missing sprint is still a valid JSON value, so a script can parse the output
    // in both cases.
    out << "null\n";
  } else {
    out << fmt::format("No sprints found for board '{}'.\n", board);
  }
  out.flush();
}

void create(const cli::SprintCreateArgs& args, const std::string& board, const vexil_client::client::Client& client,
            std::ostream& out) {
  // Dates are parsed ahead of the dry-run branch, so a malformed date is reported in both modes
  // and before any request.
  const std::optional<std::int64_t> start = parse_date(args.start, "--start");
  const std::optional<std::int64_t> finish = parse_date(args.finish, "--finish");
  if (runtime::is_dry_run()) {
    // The dry run builds the body without going through create_sprint, so it checks for a blank
    // name itself. The throw sits inside with_context to give the error the same "create sprint"
    // context as a real run.
    if (platform::text::trim(args.name).empty()) {
      platform::with_context("create sprint",
                             [] { throw vexil_client::api::ApiError::invalid("sprint name is required"); });
    }
    // For board "Team" this prints the endpoint /api/agiles/<Team>/sprints.
    print_dry_run(fmt::format("/api/agiles/<{}>/sprints", board),
                  vexil_client::api::build_sprint_body(args.name, start, finish), out);
    return;
  }
  const vexil_client::models::Sprint sprint = platform::with_context(
      "create sprint", [&] { return vexil_client::api::create_sprint(client, board, args.name, start, finish); });
  emit_sprint_result(sprint, board, args.json, "Created", out);
}

void update(const cli::SprintUpdateArgs& args, const std::string& board, const vexil_client::client::Client& client,
            std::ostream& out) {
  const std::optional<std::int64_t> start = parse_date(args.start, "--start");
  const std::optional<std::int64_t> finish = parse_date(args.finish, "--finish");
  if (runtime::is_dry_run()) {
    // At least one change is required. An empty --name still counts as given here, because only
    // its presence is tested.
    if (!args.name && !start && !finish) {
      platform::with_context("update sprint", [] {
        throw vexil_client::api::ApiError::invalid(
            "nothing to update: pass at least one of --name, --start, --finish");
      });
    }
    print_dry_run(fmt::format("/api/agiles/<{}>/sprints/<{}>", board, args.sprint),
                  vexil_client::api::build_sprint_body(args.name, start, finish), out);
    return;
  }
  const vexil_client::models::Sprint sprint = platform::with_context("update sprint", [&] {
    return vexil_client::api::update_sprint(client, board, args.sprint, args.name, start, finish);
  });
  emit_sprint_result(sprint, board, args.json, "Updated", out);
}

// An empty list prints the heading alone. The two-space indent matches the width of "* ", which
// keeps the names aligned. Flushing is left to the caller.
void render_sprint_list(const std::string& board, const std::vector<vexil_client::models::Sprint>& sprints,
                        std::ostream& out) {
  out << fmt::format("Sprints in board '{}':\n", board);
  for (const auto& sprint : sprints) {
    if (sprint.is_current) {
      out << fmt::format("* {} [current]\n", sprint.name);
    } else {
      out << fmt::format("  {}\n", sprint.name);
    }
  }
}

// Create and update share this and differ only in the verb, which the JSON form leaves out. The
// name printed is the one in the returned sprint, not the one typed.
void emit_sprint_result(const vexil_client::models::Sprint& sprint, const std::string& board, bool json,
                        std::string_view verb, std::ostream& out) {
  if (json) {
    out << platform::json::to_text(sprint) << '\n';
  } else {
    out << fmt::format("{} sprint '{}' on board '{}'.\n", verb, sprint.name, board);
  }
  out.flush();
}

}  // namespace jx::commands::sprint
