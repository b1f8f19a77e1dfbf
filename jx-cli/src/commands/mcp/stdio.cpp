/*
 * Finds the server address and token, then hands them to the MCP server that talks over standard
 * input and output. A command-line address beats the environment, and the stored configuration
 * fills only what is still missing. The token has no command-line source here.
 */
#include <optional>
#include <string>
#include <utility>

#include "commands/auth/shared.hpp"
#include "commands/mcp/mcp.hpp"
#include "platform/error.hpp"
#include "vexil_mcp/config.hpp"
#include "vexil_mcp/lib.hpp"

namespace jx::commands::mcp {
namespace {

// Unset, empty and non-UTF-8 values all count as absent.
std::optional<std::string> read_variable(const vexil_config::Environment& environment, const char* name) {
  std::optional<std::string> value = environment(name);
  if (!value || value->empty() || !jx::commands::auth::is_valid_utf8(*value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

Credentials resolve_credentials(const std::optional<std::string>& base_url, const Selection& selection,
                                const vexil_config::Environment& environment) {
  std::optional<std::string> url = base_url ? base_url : read_variable(environment, "YOUTRACK_BASE_URL");
  std::optional<std::string> token_text = read_variable(environment, "YOUTRACK_TOKEN");
  std::optional<platform::SecretString> token;
  if (token_text) {
    token.emplace(std::move(*token_text));
  }
  // Returning here keeps the configuration from being loaded at all, so a missing or broken one
  // cannot stop a caller who supplied both values.
  if (url && token) {
    return Credentials{std::move(*url), std::move(*token)};
  }

  const vexil_config::LoadedConfig active =
      vexil_config::Config::load_active(selection.config, selection.instance, environment);
  // Each value falls back on its own: an address from the flag can be paired with a token from the
  // active instance.
  if (!url) {
    if (active.config.url.empty()) {
      throw platform::MessageError(
          "no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `jx auth login`");
    }
    url = active.config.url;
  }
  if (!token) {
    if (active.config.token.empty()) {
      throw platform::MessageError("no YouTrack token: set YOUTRACK_TOKEN, or run `jx auth login`");
    }
    token = active.config.token;
  }
  return Credentials{std::move(*url), std::move(*token)};
}

void stdio(const cli::McpStdioArgs& args, const Selection& selection) {
  Credentials credentials = resolve_credentials(args.base_url, selection);
  // The token leaves its SecretString wrapper only here, as the plain string that the server
  // configuration takes.
  const vexil_mcp::config::Config config =
      vexil_mcp::config::Config::create(std::move(credentials.base_url), std::string(credentials.token.reveal()));
  vexil_mcp::serve_stdio(config);
}

}  // namespace jx::commands::mcp
