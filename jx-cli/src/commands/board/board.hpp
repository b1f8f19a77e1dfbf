// `jx board`: the agile boards of the active instance.
#pragma once

#include <iosfwd>
#include <vector>

#include "cli/board.hpp"
#include "commands/shared.hpp"
#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace jx::commands::board {

// Loads the active instance and runs the chosen subcommand. Throws the configuration's errors
// unchanged and platform::Error with the context "fetch agile boards".
void run(const cli::BoardCommands& command, const Selection& selection);

// `board list`: every board in YouTrack's order, as a table or JSON.
void list(const cli::BoardListArgs& args, const vexil_client::client::Client& client, std::ostream& out);

// The "BOARD NAME" / "ID" table and a line break.
void render_boards_table(const std::vector<vexil_client::models::AgileBoard>& boards, std::ostream& out);

}  // namespace jx::commands::board
