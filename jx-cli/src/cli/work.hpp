// `jx work`: time-tracking work items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/grammar.hpp"

namespace jx::cli {

struct WorkAddArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::vector<std::string> description;  // the words as typed, unjoined
  bool json = false;
};

struct WorkCheckArgs {
  // Stays empty when `--date` is absent, so the default of today is left to the code that runs the
  // check.
  std::optional<std::string> date;
  bool json = false;
};

struct WorkListArgs {
  std::string issue_id;
  bool json = false;
};

struct WorkDeleteArgs {
  std::string issue_id;
  std::string work_id;
  // Set by `--yes` or `-y`; by the option's help it skips the confirmation prompt.
  bool yes = false;
  bool json = false;
};

// Holds one alternative at a time, each wrapping the arguments that map_work filled in field
// order.
struct WorkCommands {
  struct Add {
    WorkAddArgs args;
  };
  struct Check {
    WorkCheckArgs args;
  };
  struct List {
    WorkListArgs args;
  };
  struct Delete {
    WorkDeleteArgs args;
  };
  std::variant<Add, Check, List, Delete> value;
};

grammar::Command work_command();
// Throws grammar::MappingError.
WorkCommands map_work(grammar::Matches& matches);

}  // namespace jx::cli
