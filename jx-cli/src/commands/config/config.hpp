// `jx config`: show and change the active instance's configuration.
//
// The configuration is loaded by run() (the --config file, else the resolved instance); nothing
// here builds a client or contacts YouTrack, and the quiet and dry-run flags change nothing.
// Wherever the token is printed it is masked (vexil_config::mask_token).
#pragma once

#include <iosfwd>

#include "cli/config.hpp"
#include "commands/shared.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::config {

// Config::load_active, then the subcommand, printing to stdout. Throws the load errors unchanged
// and the subcommand's errors.
void run(const cli::ConfigCommands& command, const Selection& selection);

namespace set {
// Sets one value (keys url, token, sprint, board), saves to the source the configuration came
// from and prints "Set <key> in <source label>". Throws "unknown config key: ..." (nothing saved)
// and the save errors ("HOME not set", "create <dir>", "write <path>").
void run(const cli::ConfigSetArgs& args, vexil_config::LoadedConfig& loaded, std::ostream& out,
         const vexil_config::Environment& environment = vexil_config::process_environment());
}  // namespace set

namespace view {
// The instance file's YAML with the token masked.
void run(const vexil_config::Config& config, std::ostream& out);
}  // namespace view

namespace show {
// Four labelled lines: URL, masked token, board, sprint.
void run(const vexil_config::Config& config, std::ostream& out);
}  // namespace show

}  // namespace jx::commands::config
