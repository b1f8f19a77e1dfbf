// `jx completions` and the completion scripts of five shells, generated from the grammar tree.
#include "cli/completions.hpp"

#include <iterator>
#include <vector>

namespace jx::cli {

using grammar::Arg;
using grammar::Command;

namespace {
// The order must match the enumerators of Shell, because to_string() uses the enumerator's value
// as an index: Shell::fish is 2 and finds "fish".
constexpr grammar::PossibleValue k_shells[] = {
    {"bash", ""}, {"elvish", ""}, {"fish", ""}, {"powershell", ""}, {"zsh", ""},
};
}  // namespace

std::string_view to_string(Shell shell) { return k_shells[static_cast<std::size_t>(shell)].name; }

// Takes its choices from the same table as to_string(), so the accepted names and the printed ones
// cannot drift apart.
grammar::Command completions_command() {
  return Command::command("completions", "Print shell completions for the given shell")
      .arg(Arg::positional("shell")
               .required()
               .choices(std::vector<grammar::PossibleValue>(std::begin(k_shells), std::end(k_shells)))
               .help("Shell to generate completions for"));
}

CompletionsArgs map_completions(grammar::Matches& matches) { return CompletionsArgs{matches.choice<Shell>("shell")}; }

}  // namespace jx::cli
