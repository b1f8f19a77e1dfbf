/*
 * Routes the parsed command line to the module of the chosen command. A visitor carries the shared
 * selection and the output stream, and the variant's active alternative picks the overload;
 * exceptions pass through uncaught.
 */
#include "commands/dispatch.hpp"

#include <iostream>
#include <utility>
#include <variant>

#include "commands/article/article.hpp"
#include "commands/auth/auth.hpp"
#include "commands/board/board.hpp"
#include "commands/completions.hpp"
#include "commands/config/config.hpp"
#include "commands/issue/issue.hpp"
#include "commands/list.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/open.hpp"
#include "commands/project/project.hpp"
#include "commands/search.hpp"
#include "commands/shared.hpp"
#include "commands/sprint/sprint.hpp"
#include "commands/user/user.hpp"
#include "commands/version/version.hpp"
#include "commands/work/work.hpp"
#include "runtime.hpp"

namespace jx::commands {
namespace {

// Every alternative of the command variant has its own overload, so a command that is added to
// the grammar and not routed here does not compile.
struct Route {
  using C = cli::Commands;
  // Both members are references, so a Route must not outlive the selection and stream it was built
  // from; dispatch uses it as a temporary within one visit.
  const Selection& selection;
  std::ostream& out;

  void operator()(C::Auth& c) const { auth::run(c.commands, selection); }
  void operator()(C::List& c) const { list::run(c.args, selection); }
  void operator()(C::Board& c) const { board::run(c.commands, selection); }
  void operator()(C::Sprint& c) const { sprint::run(c.commands, selection); }
  // The command is moved out, which the non-const parameter allows; its contents must not be read
  // again after this call.
  void operator()(C::Issue& c) const { issue::run(std::move(c.commands), selection); }
  void operator()(C::Config& c) const { config::run(c.commands, selection); }
  void operator()(C::Work& c) const { work::run(c.commands, selection); }
  void operator()(C::User& c) const { user::run(c.commands, selection); }
  void operator()(C::Project& c) const { project::run(c.commands, selection); }
  void operator()(C::Article& c) const { article::run(c.commands, selection); }
  void operator()(C::Open& c) const { open::run(c.args, selection); }
  void operator()(C::Search& c) const { search::run(c.args, selection); }
  // Gets no selection, so the script can be produced whatever instance is chosen.
  void operator()(C::Completions& c) const { completions::run(c.args, out); }
  // Takes the quiet flag as an argument instead of a selection.
  void operator()(C::Version& c) const { version::run(std::move(c.commands), runtime::is_quiet(), out); }
  void operator()(C::Mcp& c) const { mcp::run(c.commands, selection); }
};

}  // namespace

void dispatch(cli::Cli cli) {
  const Selection selection{cli.config, cli.instance};
  // The by-value parameter makes the variant a mutable lvalue, as the overloads taking non-const
  // references require.
  std::visit(Route{selection, std::cout}, cli.command.value);
}

}  // namespace jx::commands
