// `jx open`: the web URL of an issue.
#pragma once

#include <string>

#include "cli/grammar.hpp"

namespace jx::cli {

struct OpenArgs {
  std::string issue_id;
  bool browser = false;
};

grammar::Command open_command();
// Throws grammar::MappingError.
OpenArgs map_open(grammar::Matches& matches);

}  // namespace jx::cli
