/*
 * Dispatches the version group: without a subcommand it shows the banner, otherwise the type held
 * by the variant picks the handler. Errors from the handlers pass through uncaught.
 */
#include "commands/version/version.hpp"

#include <type_traits>
#include <variant>

#include "commands/version/check.hpp"
#include "commands/version/show.hpp"
#include "commands/version/update.hpp"

namespace jx::commands::version {

void run(std::optional<cli::VersionCommands> commands, bool quiet, std::ostream& out) {
  if (!commands) {
    show(out, quiet);
    return;
  }
  std::visit(
      [&](const auto& command) {
        using Command = std::decay_t<decltype(command)>;
        if constexpr (std::is_same_v<Command, cli::VersionCommands::Show>) {
          show(out, quiet);
        } else if constexpr (std::is_same_v<Command, cli::VersionCommands::Check>) {
          check::run(out);
        } else {
          // Takes whatever is neither Show nor Check, so a further alternative needs its own
          // branch above.
          update::run(command.args, out);
        }
      },
      commands->value);
}

}  // namespace jx::commands::version
