#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "commands/mcp/mcp.hpp"
#include "commands/mcp/operator.hpp"
#include "platform/error.hpp"

namespace jx::commands::mcp {
namespace {

// The HTTP service is not part of this build; say so rather than pretend.
[[noreturn]] void not_available(std::string_view subcommand) {
  throw platform::MessageError(fmt::format("`jx mcp {}` is not available in this build", subcommand));
}

}  // namespace

void run(const cli::McpCommands& command, const Selection& selection) {
  using C = cli::McpCommands;
  const auto& value = command.value;
  if (const auto* c = std::get_if<C::Stdio>(&value)) { return stdio(c->args, selection); }
  if (std::holds_alternative<C::Serve>(value)) { return not_available("serve"); }
  if (const auto* c = std::get_if<C::Service>(&value)) { return service::run(c->command); }
  if (const auto* c = std::get_if<C::Allowlist>(&value)) { return allowlist::run(c->command); }
  if (const auto* c = std::get_if<C::Auth>(&value)) { return auth::run(c->command); }
  if (const auto* c = std::get_if<C::Hub>(&value)) { return hub::run(c->command); }
  if (const auto* c = std::get_if<C::Secret>(&value)) { return secret::run(c->command, selection); }
}

}  // namespace jx::commands::mcp
