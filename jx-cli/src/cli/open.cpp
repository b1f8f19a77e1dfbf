/*
 * Declares the `jx open` grammar and maps its matches to OpenArgs; the issue id is required, and
 * browser stays false unless the flag is given.
 */
#include "cli/open.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

grammar::Command open_command() {
  return Command::command("open", "Print (or open in a browser) the YouTrack URL for an issue")
      .arg(Arg::positional("issue_id").required())
      .arg(Arg::flag("browser").help("Launch the platform's default browser instead of just printing the URL"));
}

OpenArgs map_open(grammar::Matches& m) { return OpenArgs{m.text("issue_id"), m.flag("browser")}; }

}  // namespace jx::cli
