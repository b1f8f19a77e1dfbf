/*
 * Fetches the agile boards in a single request and prints them as JSON or as a table. The entry
 * point connects and hands its client to the listing, which takes any stream and so can run
 * without stdout.
 */
#include <iostream>
#include <string>

#include "commands/board/board.hpp"
#include "platform/error.hpp"
#include "platform/json_record.hpp"
#include "presentation.hpp"
#include "vexil_client/models_codec.hpp"

namespace jx::commands::board {

void run(const cli::BoardCommands& command, const Selection& selection) {
  const Connection connection = connect(selection);
  // std::get throws std::bad_variant_access if the command holds another alternative, so a new
  // subcommand needs its own branch here. The connection stays in a local because the listing
  // borrows its client.
  list(std::get<cli::BoardCommands::List>(command.value).args, connection.client, std::cout);
}

void list(const cli::BoardListArgs& args, const vexil_client::client::Client& client, std::ostream& out) {
  const std::vector<vexil_client::models::AgileBoard> boards =
      platform::with_context("fetch agile boards", [&] {
        // One request, no paging: the list is whatever YouTrack returns for it.
        return client.get_json<std::vector<vexil_client::models::AgileBoard>>("/api/agiles?fields=id,name");
      });
  if (args.json) {
    out << platform::with_context("serialize boards as JSON", [&] { return platform::json::to_text(boards); })
        << '\n';
  } else {
    render_boards_table(boards, out);
  }
  out.flush();
}

void render_boards_table(const std::vector<vexil_client::models::AgileBoard>& boards, std::ostream& out) {
  presentation::Table table({"BOARD NAME", "ID"});
  // Rows keep the order of the vector; an empty one adds none.
  for (const auto& board : boards) {
    table.add_row({board.name, board.id});
  }
  out << table.render();
}

}  // namespace jx::commands::board
