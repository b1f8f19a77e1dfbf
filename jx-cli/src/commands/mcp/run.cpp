/*
 * Hands one parsed `jx mcp` subcommand to the handler for the variant alternative it holds,
 * testing the alternatives in turn. Exceptions from a handler pass through untouched. A new
 * alternative needs its own line here, or the call returns having done nothing.
 */
#include <variant>

#include "commands/mcp/mcp.hpp"
#include "commands/mcp/operator.hpp"

namespace jx::commands::mcp {

void run(const cli::McpCommands& command, const Selection& selection) {
  using C = cli::McpCommands;
  const auto& value = command.value;
  if (const auto* c = std::get_if<C::Stdio>(&value)) { return stdio(c->args, selection); }
  if (const auto* c = std::get_if<C::Serve>(&value)) { return serve(c->args); }
  if (const auto* c = std::get_if<C::Service>(&value)) { return service::run(c->command); }
  if (const auto* c = std::get_if<C::Allowlist>(&value)) { return allowlist::run(c->command); }
  if (const auto* c = std::get_if<C::Auth>(&value)) { return auth::run(c->command); }
  if (const auto* c = std::get_if<C::Hub>(&value)) { return hub::run(c->command); }
  if (const auto* c = std::get_if<C::Secret>(&value)) { return secret::run(c->command, selection); }
}

}  // namespace jx::commands::mcp
