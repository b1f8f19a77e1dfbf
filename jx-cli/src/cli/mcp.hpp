// `jx mcp`: the two MCP servers and the operator commands of the HTTP service.
//
// The records of the operator groups live in the namespaces of the commands that run them
// (jx::commands::mcp::service, allowlist, auth, hub, secret); McpCommands gathers them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "cli/grammar.hpp"

namespace jx::commands::mcp::service {

// map_service fills this by position, so reordering fields means reordering its initializers.
// Plain strings are options the grammar requires; they were given, though possibly as empty text.
struct InstallArgs {
  std::string public_base_url;
  // When absent, $YOUTRACK_BASE_URL has to supply the address.
  std::optional<std::string> youtrack_base_url;
  std::string hub_issuer;
  std::string hub_client_id;
  // Absent for a public client, which has no secret.
  std::optional<std::string> hub_client_secret;
  // One space-separated string, not split by the parser or the mapper.
  std::optional<std::string> hub_scope;
  std::optional<std::string> bind_addr;
  std::optional<std::string> database_url;
  std::optional<std::string> admin_hub_login;
  bool no_start = false;
};

struct UninstallArgs {
  bool purge = false;
};

// The pointer keeps the variant small despite the nine strings, and makes Install, and with it
// ServiceCommand and McpCommands, move-only. map_service always sets it.
struct Install {
  std::unique_ptr<InstallArgs> args;
};
struct Uninstall {
  UninstallArgs args;
};
using ServiceAction = std::variant<Install, Uninstall>;

struct ServiceCommand {
  ServiceAction action;
};

}  // namespace jx::commands::mcp::service

namespace jx::commands::mcp::allowlist {

struct Add {
  std::string entry;
};
// Carries no data; its type alone tells the action apart within the variant.
struct List {};
struct Remove {
  std::string entry;
};
using AllowlistAction = std::variant<Add, List, Remove>;

// database_url sits beside the action because it belongs to the group and applies to whichever
// action was chosen.
struct AllowlistCommand {
  std::optional<std::string> database_url;
  AllowlistAction action;
};

}  // namespace jx::commands::mcp::allowlist

namespace jx::commands::mcp::auth {

// After parsing, either user is set or all is true, never both; code that builds a Reset by hand
// has to keep this itself.
struct Reset {
  std::optional<std::string> user;
  bool all = false;
};
using AuthAction = std::variant<Reset>;

struct AuthCommand {
  std::optional<std::string> database_url;
  AuthAction action;
};

}  // namespace jx::commands::mcp::auth

namespace jx::commands::mcp::hub {

struct Services {};
// Follows the same either-or rule as auth::Reset.
struct Reauth {
  std::optional<std::string> user;
  bool all = false;
};
using HubAction = std::variant<Services, Reauth>;

struct HubCommand {
  std::optional<std::string> database_url;
  HubAction action;
};

}  // namespace jx::commands::mcp::hub

namespace jx::commands::mcp::secret {

struct RotateArgs {
  // When present, this value is applied as given and Hub is not asked for a new secret.
  std::optional<std::string> hub_client_secret;
  std::optional<std::filesystem::path> env_file;
  std::optional<std::string> database_url;
  bool no_restart = false;
  bool yes = false;
};

struct Rotate {
  RotateArgs args;
};
using SecretAction = std::variant<Rotate>;

struct SecretCommand {
  SecretAction action;
};

}  // namespace jx::commands::mcp::secret

namespace jx::cli {

// All three may be nullopt, including public_base_url, so their fallbacks remain to be resolved
// after mapping.
struct McpServeArgs {
  std::optional<std::string> bind_addr;
  std::optional<std::string> public_base_url;
  std::optional<std::string> database_url;
};

struct McpStdioArgs {
  std::optional<std::string> base_url;
};

// Holds exactly one chosen subcommand. The nested wrappers give each alternative a distinct type
// to visit.
struct McpCommands {
  struct Serve {
    McpServeArgs args;
  };
  struct Stdio {
    McpStdioArgs args;
  };
  struct Service {
    commands::mcp::service::ServiceCommand command;
  };
  struct Allowlist {
    commands::mcp::allowlist::AllowlistCommand command;
  };
  struct Auth {
    commands::mcp::auth::AuthCommand command;
  };
  struct Hub {
    commands::mcp::hub::HubCommand command;
  };
  struct Secret {
    commands::mcp::secret::SecretCommand command;
  };
  std::variant<Serve, Stdio, Service, Allowlist, Auth, Hub, Secret> value;
};

grammar::Command mcp_command();
// Throws grammar::MappingError.
McpCommands map_mcp(grammar::Matches& matches);

}  // namespace jx::cli
