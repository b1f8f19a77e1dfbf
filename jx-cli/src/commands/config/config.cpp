/*
 * Loads the active configuration once and hands it to the chosen subcommand, with stdout as the
 * stream.
 */
#include "commands/config/config.hpp"

#include <iostream>
#include <variant>

namespace jx::commands::config {

void run(const cli::ConfigCommands& command, const Selection& selection) {
  // Not const, because setting a value edits this object in place and needs its source for saving.
  vexil_config::LoadedConfig loaded = vexil_config::Config::load_active(selection.config, selection.instance);
  if (const auto* c = std::get_if<cli::ConfigCommands::Set>(&command.value)) {
    set::run(c->args, loaded, std::cout);
  } else if (std::holds_alternative<cli::ConfigCommands::View>(command.value)) {
    view::run(loaded.config, std::cout);
  } else if (std::holds_alternative<cli::ConfigCommands::Show>(command.value)) {
    show::run(loaded.config, std::cout);
  }
}

}  // namespace jx::commands::config
