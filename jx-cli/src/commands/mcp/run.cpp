#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "commands/mcp/mcp.hpp"
#include "platform/error.hpp"

namespace jx::commands::mcp {
namespace {

// The HTTP service and its operator commands are not part of this build; say so rather than
// pretend.
[[noreturn]] void not_available(std::string_view subcommand) {
  throw platform::MessageError(fmt::format("`jx mcp {}` is not available in this build", subcommand));
}

}  // namespace

void run(const cli::McpCommands& command, const Selection& selection) {
  using C = cli::McpCommands;
  const auto& value = command.value;
  if (const auto* c = std::get_if<C::Stdio>(&value)) { return stdio(c->args, selection); }
  if (std::holds_alternative<C::Serve>(value)) { return not_available("serve"); }
  if (std::holds_alternative<C::Service>(value)) { return not_available("service"); }
  if (std::holds_alternative<C::Allowlist>(value)) { return not_available("allowlist"); }
  if (std::holds_alternative<C::Auth>(value)) { return not_available("auth"); }
  if (std::holds_alternative<C::Hub>(value)) { return not_available("hub"); }
  if (std::holds_alternative<C::Secret>(value)) { return not_available("secret"); }
}

}  // namespace jx::commands::mcp
