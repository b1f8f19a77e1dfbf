// The operator commands of `jx mcp`: they act on the HTTP service's state database, its env file
// and its systemd user unit, and return. Declarations are grouped by the file defining them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/mcp.hpp"
#include "commands/shared.hpp"
#include "platform/secret.hpp"
#include "vexil_config/config.hpp"
#include "vexil_mcp/hub_auth.hpp"

// ---- shared.cpp

namespace jx::commands::mcp {

// The state database of the operator commands: `flag` when given and not empty, else
// VEXIL_MCP_DATABASE_URL when set, UTF-8 and not empty, else "sqlite://$HOME/.local/share/
// vexil-cli/vexil-mcp.db". Throws "cannot determine the home directory (HOME not set)".
std::string resolve_state_db_url(const std::optional<std::string>& flag,
                                 const vexil_config::Environment& environment = vexil_config::process_environment());

// A variable that is set, UTF-8 and not empty; nullopt otherwise.
std::optional<std::string> non_empty_variable(const vexil_config::Environment& environment, const char* name);

// The name of the service's systemd user unit.
inline constexpr std::string_view k_unit_name = "vexil-mcp.service";

// Runs `systemctl --user <arguments...>` (found on PATH, no shell) and waits for it. Throws
// "`systemctl --user {arguments}` failed ({why})" when it cannot be started or does not exit 0.
void systemctl(const std::vector<std::string>& arguments);

// The first byte below 0x20 other than tab, or DEL, in `text`; nullopt when there is none.
std::optional<std::size_t> control_character(std::string_view text);

// Takes the next line of an env file off the front of `text`: the line without its "\n" and a "\r"
// before it.
std::string_view take_line(std::string_view& text);

}  // namespace jx::commands::mcp

// ---- allowlist.cpp

namespace jx::commands::mcp::allowlist {

// "cli:$USER" when USER is set, UTF-8 and not empty; else "cli".
std::string cli_added_by(const vexil_config::Environment& environment = vexil_config::process_environment());

// "YYYY-MM-DD HH:MM UTC" for the years -9999 to 9999; the plain number of seconds otherwise.
std::string format_timestamp(std::int64_t unix_seconds);

void run(const AllowlistCommand& command);

}  // namespace jx::commands::mcp::allowlist

// ---- auth.cpp

namespace jx::commands::mcp::auth {

void run(const AuthCommand& command);

}  // namespace jx::commands::mcp::auth

// ---- hub.cpp

namespace jx::commands::mcp::hub {

// Hub's service list with YouTrack's entry marked, and the scope to configure.
void services();

// Prints the re-authentication reports and their totals. Throws "{failed} of {reports} users
// could not be refreshed" when any failed.
void report(const std::vector<vexil_mcp::hub_auth::ReauthReport>& reports, std::ostream& out);

void run(const HubCommand& command);

}  // namespace jx::commands::mcp::hub

// ---- service.cpp

namespace jx::commands::mcp::service {

// 32 random bytes in padded standard Base64 (44 characters).
platform::SecretString generate_key();

// The first non-empty value of a line "KEY=value" (line and value trimmed, no space before "=",
// "\r\n" endings allowed); nullopt when no line gives one.
std::optional<std::string> existing_value(std::string_view text, std::string_view key);

// The per-user configuration directory's "mcp.env". Throws the error of Instances::on_disk.
std::filesystem::path default_env_path(const vexil_config::Environment& environment =
                                           vexil_config::process_environment());

void install(const InstallArgs& args);
void uninstall(const UninstallArgs& args);
void run(const ServiceCommand& command);

}  // namespace jx::commands::mcp::service

// ---- secret.cpp

namespace jx::commands::mcp::secret {

// The env text with each key's assigning lines replaced by "KEY=value" and the keys no line
// assigns appended, in the updates' order; every line ends with "\n".
std::string patch_env(std::string_view text, const std::vector<std::pair<std::string, std::string>>& updates);

// "1 word", "0 words", "2 words".
std::string plural(std::uint64_t count, std::string_view word);

// Sets the service's client secret on its record in Hub with the operator's YouTrack token.
// Throws "requesting the Hub service-secret rotation" over a transport error, or "YouTrack Hub
// refused to rotate the client secret of service {} ({}): {}".
void rotate_service_secret(std::string_view issuer, std::string_view client_id, const platform::SecretString& token,
                           const platform::SecretString& secret);

void rotate(const RotateArgs& args, const Selection& selection);
void run(const SecretCommand& command, const Selection& selection);

}  // namespace jx::commands::mcp::secret
