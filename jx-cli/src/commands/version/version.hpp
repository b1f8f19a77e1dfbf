// `jx version`: the group's entry, which the dispatcher calls.
#pragma once

#include <iosfwd>
#include <optional>

#include "cli/version.hpp"

namespace jx::commands::version {

// Runs `show` when no subcommand was given (or `show`), the update check for `check` and the
// self-update for `update`, printing on `out`. `quiet` is the process-wide quiet flag, which only
// `show` reads. Throws platform::Error with the command's context messages.
void run(std::optional<cli::VersionCommands> commands, bool quiet, std::ostream& out);

}  // namespace jx::commands::version
