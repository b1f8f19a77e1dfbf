#include "commands/dispatch.hpp"

#include <iostream>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "commands/auth/auth.hpp"
#include "commands/board/board.hpp"
#include "commands/completions.hpp"
#include "commands/config/config.hpp"
#include "commands/list.hpp"
#include "commands/mcp/mcp.hpp"
#include "commands/open.hpp"
#include "commands/search.hpp"
#include "commands/shared.hpp"
#include "commands/user/user.hpp"
#include "commands/version/version.hpp"
#include "platform/error.hpp"
#include "runtime.hpp"

namespace jx::commands {
namespace {

// The arm of a command group whose handler is not part of this build.
[[noreturn]] void not_available(std::string_view group) {
  throw platform::MessageError(fmt::format("`jx {}` is not available in this build", group));
}

}  // namespace

void dispatch(cli::Cli cli) {
  using C = cli::Commands;
  const Selection selection{cli.config, cli.instance};
  auto& command = cli.command.value;
  std::ostream& out = std::cout;
  // One arm per command, in the order of the grammar.
  if (auto* c = std::get_if<C::Auth>(&command)) { return auth::run(c->commands, selection); }
  if (auto* c = std::get_if<C::List>(&command)) { return list::run(c->args, selection); }
  if (auto* c = std::get_if<C::Board>(&command)) { return board::run(c->commands, selection); }
  if (std::holds_alternative<C::Sprint>(command)) { return not_available("sprint"); }
  if (std::holds_alternative<C::Issue>(command)) { return not_available("issue"); }
  if (auto* c = std::get_if<C::Config>(&command)) { return config::run(c->commands, selection); }
  if (std::holds_alternative<C::Work>(command)) { return not_available("work"); }
  if (auto* c = std::get_if<C::User>(&command)) { return user::run(c->commands, selection); }
  if (std::holds_alternative<C::Project>(command)) { return not_available("project"); }
  if (std::holds_alternative<C::Article>(command)) { return not_available("article"); }
  if (auto* c = std::get_if<C::Open>(&command)) { return open::run(c->args, selection); }
  if (auto* c = std::get_if<C::Search>(&command)) { return search::run(c->args, selection); }
  if (auto* c = std::get_if<C::Completions>(&command)) { return completions::run(c->args, out); }
  if (auto* c = std::get_if<C::Version>(&command)) { return version::run(std::move(c->commands), runtime::is_quiet(), out); }
  if (auto* c = std::get_if<C::Mcp>(&command)) { return mcp::run(c->commands, selection); }
}

}  // namespace jx::commands
