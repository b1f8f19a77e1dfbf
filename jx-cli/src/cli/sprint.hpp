// `jx sprint`: the sprints of an agile board.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct SprintListArgs {
  std::optional<std::string> board;
  bool json = false;
};

struct SprintCurrentArgs {
  std::optional<std::string> board;
  bool json = false;
};

// Only name is required by the grammar. The dates are kept as text, so nothing in this type
// guarantees their format or order.
struct SprintCreateArgs {
  std::optional<std::string> board;
  std::string name;
  std::optional<std::string> start;
  std::optional<std::string> finish;
  bool json = false;
};

// sprint identifies the target, while name, start and finish are changes; an empty one means that
// option was not given.
struct SprintUpdateArgs {
  std::string sprint;
  std::optional<std::string> board;
  std::optional<std::string> name;
  std::optional<std::string> start;
  std::optional<std::string> finish;
  bool json = false;
};

struct SprintCommands {
  struct List {
    SprintListArgs args;
  };
  struct Current {
    SprintCurrentArgs args;
  };
  struct Create {
    SprintCreateArgs args;
  };
  struct Update {
    SprintUpdateArgs args;
  };
  // The active alternative records which subcommand was chosen. List comes first, so it is what a
  // default-constructed value holds.
  std::variant<List, Current, Create, Update> value;
};

grammar::Command sprint_command();
// Throws grammar::MappingError.
SprintCommands map_sprint(grammar::Matches& matches);

}  // namespace jx::cli
