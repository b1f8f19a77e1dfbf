// `jx version`: the version banner, the update check and the self-update.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::cli {

// The release train of `version update --train`, in help order.
enum class Train { release, latest };

std::string_view to_string(Train train);

struct UpdateArgs {
  std::optional<std::string> url;
  std::optional<Train> train;  // absent: the train this binary was built on
  bool dry_run = false;        // shared with the global --dry-run
  bool force = false;
};

struct VersionCommands {
  struct Show {};
  struct Check {};
  struct Update {
    UpdateArgs args;
  };
  std::variant<Show, Check, Update> value;
};

grammar::Command version_command();

// True exactly for "show", "check" and "update".
bool is_version_subcommand(std::string_view name);

// Throws grammar::MappingError.
VersionCommands map_version(grammar::Matches& matches);

}  // namespace jx::cli
