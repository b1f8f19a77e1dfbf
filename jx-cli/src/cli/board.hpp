// `jx board`: agile boards.
#pragma once

#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct BoardListArgs {
  bool json = false;
};

struct BoardCommands {
  struct List {
    BoardListArgs args;
  };
  std::variant<List> value;
};

grammar::Command board_command();
// Throws grammar::MappingError.
BoardCommands map_board(grammar::Matches& matches);

}  // namespace jx::cli
