// `jx config`: values of the active instance's configuration.
#pragma once

#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

struct ConfigSetArgs {
  std::string key;
  std::string value;
};

struct ConfigCommands {
  struct Set {
    ConfigSetArgs args;
  };
  struct View {};
  struct Show {};
  std::variant<Set, View, Show> value;
};

grammar::Command config_command();
// Throws grammar::MappingError.
ConfigCommands map_config(grammar::Matches& matches);

}  // namespace jx::cli
