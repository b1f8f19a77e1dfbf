// `jx mcp`: the MCP servers and the operator commands of the multi-user service.
//
// `run` routes one subcommand to its handler: the multi-user HTTP service, the single-user stdio
// server and the operator commands (operator.hpp).
#pragma once

#include <optional>
#include <string>

#include "cli/mcp.hpp"
#include "commands/shared.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::mcp {

// Runs one subcommand. Throws its handler's errors unchanged.
void run(const cli::McpCommands& command, const Selection& selection);

// `jx mcp serve`: the multi-user HTTP service with the command line's --bind-addr,
// --public-base-url and --database-url, until SIGINT or SIGTERM. Throws the start-up's errors.
void serve(const cli::McpServeArgs& args);

// `jx mcp stdio`: resolves the credentials, checks the base URL and serves MCP on standard input
// and output until the client closes the input or SIGINT/SIGTERM arrives. Throws the credential
// errors, "YouTrack base URL is not a valid URL: {}", and the failed handshake
// ("connection closed: initialize request" when the input ended before initialize).
void stdio(const cli::McpStdioArgs& args, const Selection& selection);

// The YouTrack base URL and token of a server that acts for one user.
struct Credentials {
  std::string base_url;
  platform::SecretString token;
};

// The base URL from `base_url` (the --base-url flag, used as given even when empty), else
// YOUTRACK_BASE_URL; the token from YOUTRACK_TOKEN. A variable that is unset, empty or not UTF-8
// counts as absent. When either is still missing, the active instance fills it in (its url and
// token, when not empty). Throws the instance configuration's error unchanged, then
//   "no YouTrack base URL: pass --base-url, set YOUTRACK_BASE_URL, or run `jx auth login`"
//   "no YouTrack token: set YOUTRACK_TOKEN, or run `jx auth login`"
// (the base URL is checked first).
Credentials resolve_credentials(const std::optional<std::string>& base_url, const Selection& selection,
                                const vexil_config::Environment& environment = vexil_config::process_environment());

}  // namespace jx::commands::mcp
