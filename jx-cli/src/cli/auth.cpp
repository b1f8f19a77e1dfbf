/*
 * Declares the grammar of `jx auth` and maps its matches to one typed record per subcommand. The
 * mapper looks arguments up by the names given in the grammar, so both must change together.
 * Logging in, switching and removing instances are not done here; the records only carry the
 * request onward.
 */
#include "cli/auth.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

grammar::Command auth_command() {
  return Command::group("auth", "Authenticate against a YouTrack instance")
      .subcommand(Command::command("login", "Log in to a YouTrack instance and persist the credentials")
                      .arg(Arg::option("base_url")
                               .required()
                               .help("Base URL of the YouTrack instance (e.g. https://example.youtrack.cloud)")))
      .subcommand(Command::command("list", "List configured instances, marking the default")
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("use", "Switch the default instance (rewrites config.yml)")
                      .arg(Arg::positional("name").required()))
      .subcommand(Command::command("logout", "Remove a configured instance (deletes its config-<name>.yml)")
                      .arg(Arg::positional("name").help("Instance name to remove (defaults to the active one)"))
                      .arg(Arg::flag("force").help("Allow removing the default instance")))
      .subcommand(Command::command("verify", "Verify the active token by GET /api/users/me (prints the authenticated user)")
                      .arg(Arg::flag("json").help("Emit JSON instead of a one-line confirmation")));
}

// Builds each record by position from the matches of the chosen subcommand. `login` and `use` read
// required arguments, so they use the plain text accessor.
AuthCommands map_auth(grammar::Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "login") {
    return {AuthCommands::Login{{sub.text("base_url")}}};
  }
  if (name == "list") {
    return {AuthCommands::List{{sub.flag("json")}}};
  }
  if (name == "use") {
    return {AuthCommands::Use{{sub.text("name")}}};
  }
  // A missing name is passed on as absent, not replaced by the active instance here. For `logout
  // --force` the record is an empty name with force true.
  if (name == "logout") {
    return {AuthCommands::Logout{{sub.optional_text("name"), sub.flag("force")}}};
  }
  if (name == "verify") {
    return {AuthCommands::Verify{{sub.flag("json")}}};
  }
  // Guards against a subcommand that is declared but has no branch above.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
