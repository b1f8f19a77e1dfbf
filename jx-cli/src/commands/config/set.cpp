/*
 * Changes one value in the loaded configuration and saves it to its source. An exception from
 * either step skips the confirmation, which names the key but not the value.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/config/config.hpp"

namespace jx::commands::config::set {

void run(const cli::ConfigSetArgs& args, vexil_config::LoadedConfig& loaded, std::ostream& out,
         const vexil_config::Environment& environment) {
  loaded.config.set_value(args.key, args.value);
  loaded.config.save_to(loaded.source, environment);
  out << fmt::format("Set {} in {}\n", args.key, loaded.source.label());
  out.flush();
}

}  // namespace jx::commands::config::set
