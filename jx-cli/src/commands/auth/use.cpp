/*
 * Makes an existing instance the default by writing its name to the registry's default pointer.
 * Quiet silences the messages but does not stop the write.
 */
#include <ostream>

#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "platform/error.hpp"
#include "vexil_config/instances.hpp"

namespace jx::commands::auth::use_cmd {

void run(const cli::AuthUseArgs& args, const Context& context) {
  const vexil_config::instances::Instances registry = vexil_config::instances::Instances::on_disk(context.environment);
  const std::string& name = args.name;
  // Tested ahead of the dry-run branch, so a dry run rejects an unknown name too and the pointer
  // is not set to an instance that was absent at this check.
  if (!registry.instance_exists(name)) {
    throw platform::MessageError(fmt::format(
        "instance '{}' does not exist; run `jx auth login --base-url <url>` first or `jx auth list` to see what's available",
        name));
  }
  if (context.dry_run) {
    if (!context.quiet) {
      context.out << fmt::format("DRY-RUN: would set default instance to '{}' (write {})\n", name,
                                 registry.default_pointer_path().string());
    }
  } else {
    registry.write_default_pointer(name);
    if (!context.quiet) {
      context.out << fmt::format("Default instance is now '{}'.\n", name);
    }
  }
  context.out.flush();
}

}  // namespace jx::commands::auth::use_cmd
