/*
 * Removes one named or default instance from the on-disk registry. The checks run first: the
 * instance must exist, and removing the default needs the force flag. Only then does a dry run
 * report its plan or a real run delete, so both fail on the same conditions.
 */
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "platform/error.hpp"
#include "vexil_config/instances.hpp"

namespace jx::commands::auth::logout {

void run(const cli::AuthLogoutArgs& args, const Context& context) {
  const vexil_config::instances::Instances registry = vexil_config::instances::Instances::on_disk(context.environment);
  std::string name;
  if (args.name) {
    name = *args.name;
  } else if (std::optional<std::string> pointer = registry.read_default_pointer()) {
    name = std::move(*pointer);
  } else {
    throw platform::MessageError("no instance name supplied and no default set; pass a name or run `jx auth list`");
  }
  if (!registry.instance_exists(name)) {
    throw platform::MessageError(fmt::format("instance '{}' does not exist", name));
  }
  // An unset pointer reads as an empty optional, which equals no name, so is_default is then
  // false.
  const bool is_default = registry.read_default_pointer() == name;
  if (is_default && !args.force) {
    throw platform::MessageError(fmt::format(
        "'{}' is the default instance; switch the default with `jx auth use <other>` first or pass `--force`", name));
  }

  std::ostream& out = context.out;
  if (context.dry_run) {
    if (!context.quiet) {
      out << fmt::format("DRY-RUN: would delete {}{}\n", registry.instance_path(name).string(),
                         is_default ? " and clear the default pointer" : "");
    }
    out.flush();
    return;
  }

  // The instance goes before the pointer, which is why the error below says that the instance is
  // already removed.
  registry.remove(name);
  if (is_default) {
    const std::filesystem::path pointer = registry.default_pointer_path();
    // ENOENT counts as success, since a missing pointer file already means no default.
    if (::unlink(pointer.c_str()) != 0 && errno != ENOENT) {
      // Copied at once, because the formatting calls may overwrite errno.
      const int error = errno;
      throw platform::MessageError(fmt::format("instance '{}' removed but failed to clear default pointer: {}", name,
                                               std::generic_category().message(error)));
    }
  }
  if (!context.quiet) {
    out << fmt::format("Removed instance '{}'.\n", name);
    if (is_default) {
      out << "(Was the default; no instance is currently default.)\n";
    }
  }
  out.flush();
}

}  // namespace jx::commands::auth::logout
