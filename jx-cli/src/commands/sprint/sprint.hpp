// `jx sprint`: the sprints of one agile board.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/sprint.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::sprint {

// Loads the active instance, builds the client, picks the board and runs the subcommand.
void run(const cli::SprintCommands& command, const Selection& selection);

// `--board` when it is not blank (as typed), else the configured board, else an error.
std::string resolve_board(const vexil_config::Config& config, const std::optional<std::string>& board);

void list(const cli::SprintListArgs& args, const std::string& board, const vexil_client::client::Client& client,
          std::ostream& out);
void current(const cli::SprintCurrentArgs& args, const std::string& board,
             const vexil_client::client::Client& client, std::int64_t now_ms, std::ostream& out);
void create(const cli::SprintCreateArgs& args, const std::string& board, const vexil_client::client::Client& client,
            std::ostream& out);
void update(const cli::SprintUpdateArgs& args, const std::string& board, const vexil_client::client::Client& client,
            std::ostream& out);

// The heading "Sprints in board '<board>':" and one line per sprint, current ones starred.
void render_sprint_list(const std::string& board, const std::vector<vexil_client::models::Sprint>& sprints,
                        std::ostream& out);

// "<verb> sprint '<name>' on board '<board>'." or the sprint as JSON.
void emit_sprint_result(const vexil_client::models::Sprint& sprint, const std::string& board, bool json,
                        std::string_view verb, std::ostream& out);

}  // namespace jx::commands::sprint
