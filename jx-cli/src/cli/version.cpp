/*
 * Describes the `version` command line and maps its matches to a VersionCommands value. One table,
 * k_trains, supplies both the choices of `--train` and the text of a Train, so help and output use
 * the same words. The subcommand names appear in version_command, is_version_subcommand and
 * map_version, and the three have to agree.
 */
#include "cli/version.hpp"

#include <iterator>
#include <vector>

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

namespace {
// The order is that of the Train enumerators, because to_string uses the enumerator as an index:
// Train::latest is 1 and gives the second row. A new train needs a row at the matching place.
constexpr grammar::PossibleValue k_trains[] = {
    {"release", "Tagged `v<semver>` releases; updates to the highest published release"},
    {"latest", "The moving `latest` build published on every `main` push"},
};
}  // namespace

std::string_view to_string(Train train) { return k_trains[static_cast<std::size_t>(train)].name; }

grammar::Command version_command() {
  return Command::command("version", "Show version, check for updates, or replace the running binary")
      .subcommand(Command::command("show", "Print the version banner (default when no subcommand is given)"))
      .subcommand(Command::command("check", "Query the Generic Package registry for whether a newer build is available"))
      .subcommand(
          Command::command("update", "Replace the running binary with the latest build on its train")
              .arg(Arg::option("url").help("Override the package base URL baked at build time via `VEXIL_CLI_UPDATE_URL`"))
              .arg(Arg::option("train")
                       .choices(std::vector<grammar::PossibleValue>(std::begin(k_trains), std::end(k_trains)))
                       .help("Override which release train to pull from; defaults to the train this binary was "
                             "built on"))
              .arg(Arg::flag("dry_run").help("Print what would happen without downloading or replacing"))
              .arg(Arg::flag("force").help(
                  "Download and replace even when the remote build is not newer than the running binary")));
}

bool is_version_subcommand(std::string_view name) { return name == "show" || name == "check" || name == "update"; }

VersionCommands map_version(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "show") {
    return {VersionCommands::Show{}};
  }
  if (name == "check") {
    return {VersionCommands::Check{}};
  }
  if (name == "update") {
    // url and train stay optional so that leaving them out can be told from giving a value; the
    // flags are plain booleans.
    return {VersionCommands::Update{
        {m.optional_text("url"), m.optional_choice<Train>("train"), m.flag("dry_run"), m.flag("force")}}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
