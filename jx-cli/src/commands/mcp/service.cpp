// `jx mcp service install|uninstall`: `jx mcp serve` as a systemd user unit.
//
// The unit carries only the bind address; every other setting, the generated keys and the
// secrets go into the env file `mcp.env` (mode 0600) beside the instance files, where
// `jx mcp secret rotate` finds it. A second install keeps the keys of the existing file, so the
// Hub grants sealed under the master key stay readable.
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "commands/mcp/operator.hpp"
#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "platform/text.hpp"
#include "vexil_config/instances.hpp"
#include "vexil_mcp/crypto.hpp"
#include "vexil_mcp/hub_scope.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"

namespace jx::commands::mcp::service {
namespace {

// Used when --hub-scope is absent or blank. It goes through `check_scope` like a given scope and
// can be refused there.
constexpr std::string_view k_default_scope = "0-0-0-0-0 offline_access";
// Listens on every IPv4 interface, on port 8080, unless --bind-addr says otherwise.
constexpr std::string_view k_default_bind = "0.0.0.0:8080";

// S32: a control character would split a line of the env file or the unit.
void refuse_control_characters(std::string_view flag, std::string_view value) {
  if (control_character(value)) {
    throw platform::MessageError(fmt::format(
        "{} contains a control character; refusing to write it into the service's files", flag));
  }
}

// A value for the unit file: systemd expands "%" specifiers everywhere.
std::string unit_escape(std::string_view value) {
  // "/home/a%b" becomes "/home/a%%b". Used for EnvironmentFile=, whose path is written without
  // quotes.
  std::string out;
  for (const char c : value) {
    out += c == '%' ? std::string("%%") : std::string(1, c);
  }
  return out;
}

// A double-quoted word of ExecStart= or Environment=: backslash and quote escaped, "%" doubled,
// and for ExecStart "$" doubled so no variable is substituted into the path.
std::string unit_quote(std::string_view value, bool dollar) {
  // With `dollar` set, /opt/a$b%c becomes "/opt/a$$b%%c", quotes included. Environment= does not
  // expand "$", so doubling it there would change the value; hence the flag.
  std::string out = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '%') {
      out += "%%";
    } else if (c == '$' && dollar) {
      out += "$$";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The directory where systemd's user manager looks for a user's own units; install and uninstall
// both take the path from here.
std::filesystem::path unit_path() {
  return vexil_config::xdg_config_home() / "systemd" / "user" / std::string(k_unit_name);
}

// The key of the existing env file when it decodes; otherwise a new one.
std::pair<platform::SecretString, bool> key_for(const std::optional<std::string>& old_text, std::string_view name) {
  // The flag in the result is true when the old key was kept, which decides what install reports.
  if (old_text) {
    if (std::optional<std::string> value = existing_value(*old_text, name)) {
      try {
        // Called only for its exception: the decoded bytes are dropped, and the text is moved into
        // the result once it has passed.
        vexil_mcp::crypto::decode_key(*value, name, "existing");
        return {platform::SecretString(std::move(*value)), true};
      } catch (const platform::Error&) {
        // Unusable as it stands: the service would refuse it too, so a new one replaces it.
      }
    }
  }
  return {generate_key(), false};
}

// Refuses a scope with which sign-in would work but every YouTrack call would answer 401.
void check_scope(const std::map<std::string, std::string>& values) {
  // Looks names up in the settings about to be written, not in this process's environment, so the
  // check judges what the service will be given.
  const vexil_mcp::web::oauth_hub::EnvLookup lookup = [&](const std::string& name) -> std::optional<std::string> {
    const auto found = values.find(name);
    return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
  };
  const vexil_mcp::web::oauth_hub::HubClient hub(vexil_mcp::web::oauth_hub::HubOAuthConfig::from_env(lookup));
  std::optional<std::string> service_id;
  // An unreachable Hub does not stop the installation. The failure becomes a warning, `service_id`
  // stays empty, and the scope is still validated without it.
  try {
    const std::vector<vexil_mcp::hub_scope::HubService> list = hub.list_services();
    if (const auto* youtrack = vexil_mcp::hub_scope::youtrack_service(list, values.at("YOUTRACK_BASE_URL"))) {
      // The id is copied out because `list` ends with this block, while the validation below still
      // needs the value.
      service_id = youtrack->id;
    }
  } catch (const std::exception& error) {
    std::cerr << fmt::format("warning: could not read YouTrack Hub's service list ({}); checking the Hub scope "
                             "without it\n",
                             error.what());
  }
  const std::string scope = hub.config().scope_string();
  try {
    vexil_mcp::hub_scope::validate_hub_scope(scope, hub.config().client_id, service_id);
  } catch (const vexil_mcp::hub_scope::HubScopeError& error) {
    // The scope error's own text says how to find YouTrack's id (`jx mcp hub services`).
    throw platform::MessageError(
        fmt::format("refusing to install: VEXIL_MCP_HUB_SCOPE is \"{}\", which cannot work: {}", scope, error.what()));
  }
}

// Fills the unit's three variable parts, each escaped for the place where it stands. systemd lets
// EnvironmentFile= override Environment=, so a VEXIL_MCP_BIND_ADDR line added to the env file
// would win over the address written here.
std::string unit_text(const std::filesystem::path& executable, const std::filesystem::path& env_path,
                      std::string_view bind_addr) {
  return fmt::format(
      "# Written by `jx mcp service install`; settings and secrets are in the EnvironmentFile.\n"
      "[Unit]\n"
      "Description=jx MCP service for YouTrack (multi-user HTTP)\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "EnvironmentFile={}\n"
      "Environment={}\n"
      "ExecStart={} mcp serve\n"
      "Restart=on-failure\n"
      "RestartSec=5\n"
      "\n"
      "[Install]\n"
      "WantedBy=default.target\n",
      unit_escape(env_path.string()), unit_quote(fmt::format("VEXIL_MCP_BIND_ADDR={}", bind_addr), false),
      unit_quote(executable.string(), true));
}

}  // namespace

platform::SecretString generate_key() { return vexil_mcp::crypto::generate_key(); }

// Lines are trimmed before matching, and an empty assignment does not end the search: "KEY="
// followed by "KEY= x " yields "x". Of several non-empty values the first one wins.
std::optional<std::string> existing_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    const std::string_view line = platform::text::trim(take_line(text));
    // The length test keeps the index below in range, and requiring "=" right after the key rules
    // out longer names that start the same way.
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      const std::string_view value = platform::text::trim(line.substr(key.size() + 1));
      if (!value.empty()) {
        return std::string(value);
      }
    }
  }
  return std::nullopt;
}

// Install, uninstall and `jx mcp secret rotate` without --env-file all take the path from here, so
// they work on the same file.
std::filesystem::path default_env_path(const vexil_config::Environment& environment) {
  return vexil_config::instances::Instances::on_disk(environment).dir() / "mcp.env";
}

// Collects and checks every setting before it writes anything, then writes the env file, then the
// unit, and talks to systemd last. A refused scope or a control character therefore leaves an
// existing installation as it was.
void install(const InstallArgs& args) {
#ifndef __linux__
  throw platform::MessageError(
      "`jx mcp service install` manages a systemd user service and is only supported on Linux");
#else
  std::optional<std::string> youtrack = args.youtrack_base_url;
  // An empty flag counts as absent, so the environment can still supply the URL.
  if (!youtrack || youtrack->empty()) {
    youtrack = non_empty_variable(vexil_config::process_environment(), "YOUTRACK_BASE_URL");
  }
  if (!youtrack) {
    throw platform::MessageError("no YouTrack base URL: pass --youtrack-base-url or set YOUTRACK_BASE_URL");
  }
  const std::string scope = args.hub_scope && !platform::text::trim(*args.hub_scope).empty()
                                ? *args.hub_scope
                                : std::string(k_default_scope);
  const std::string bind_addr = args.bind_addr.value_or(std::string(k_default_bind));
  // Resolved now and written out in full, so the service does not depend on the environment of the
  // shell that ran the install, and `rotate` finds the same database in the file.
  const std::string database_url = resolve_state_db_url(args.database_url);

  // In the order they are written to the env file.
  std::vector<std::pair<std::string, std::string>> settings{
      {"VEXIL_MCP_PUBLIC_BASE_URL", args.public_base_url},
      {"YOUTRACK_BASE_URL", *youtrack},
      {"VEXIL_MCP_HUB_ISSUER", args.hub_issuer},
      {"VEXIL_MCP_HUB_CLIENT_ID", args.hub_client_id},
  };
  if (args.hub_client_secret && !args.hub_client_secret->empty()) {
    settings.emplace_back("VEXIL_MCP_HUB_CLIENT_SECRET", *args.hub_client_secret);
  }
  settings.emplace_back("VEXIL_MCP_HUB_SCOPE", scope);
  settings.emplace_back("VEXIL_MCP_DATABASE_URL", database_url);
  if (args.admin_hub_login && !args.admin_hub_login->empty()) {
    settings.emplace_back("VEXIL_MCP_ADMIN_HUB_LOGIN", *args.admin_hub_login);
  }
  // Runs before any value reaches a file: in a "KEY=value" line a newline inside the value would
  // start another setting.
  for (const auto& [name, value] : settings) {
    refuse_control_characters(name, value);
  }
  refuse_control_characters("VEXIL_MCP_BIND_ADDR", bind_addr);

  // A copy for lookup by name; `settings` stays a vector because it keeps the order in which the
  // file is written.
  std::map<std::string, std::string> values(settings.begin(), settings.end());
  check_scope(values);

  const std::filesystem::path env_path = default_env_path();
  const std::filesystem::path unit = unit_path();
  // On Linux this link leads to the running binary, so ExecStart gets a full path however the
  // command was typed.
  const std::filesystem::path executable = platform::with_context(
      "find the running executable", [] { return std::filesystem::read_symlink("/proc/self/exe"); });
  refuse_control_characters("the env file's path", env_path.string());
  refuse_control_characters("the executable's path", executable.string());

  std::optional<std::string> old_text;
  try {
    old_text = platform::read_regular_file(env_path);
  } catch (const platform::FileReadError&) {
    // No env file yet (or none readable): new keys are generated.
  }
  // Each key is judged separately, so a damaged session key does not cost the master key.
  auto [master_key, kept_master] = key_for(old_text, "VEXIL_MCP_MASTER_KEY");
  auto [session_key, kept_session] = key_for(old_text, "VEXIL_MCP_SESSION_KEY");

  std::string env_text = "# Settings of `jx mcp serve` as vexil-mcp.service; written by `jx mcp service install`.\n";
  for (const auto& [name, value] : settings) {
    env_text += fmt::format("{}={}\n", name, value);
  }
  env_text += fmt::format("VEXIL_MCP_MASTER_KEY={}\n", master_key.reveal());
  env_text += fmt::format("VEXIL_MCP_SESSION_KEY={}\n", session_key.reveal());
  // Holds both keys and possibly the client secret, so the text is moved into a `SecretString`
  // instead of staying in a plain string.
  platform::SecretString env_secret(std::move(env_text));

  vexil_config::ensure_app_dir(env_path.parent_path());
  // The file is built afresh from the settings and the two keys; other lines of an earlier file
  // are not carried over. Mode 0600 limits it to its owner, while the unit below, which holds no
  // secrets, gets 0644.
  platform::write_file_atomically(env_path, env_secret.reveal(), 0600);
  vexil_config::ensure_app_dir(unit.parent_path());
  platform::write_file_atomically(unit, unit_text(executable, env_path, bind_addr), 0644);

  std::string out = fmt::format("Wrote {} (mode 0600).\nWrote {}.\n", env_path.string(), unit.string());
  if (kept_master && kept_session) {
    out += "Kept the master key and session key of the existing env file.\n";
  } else if (kept_master) {
    out += "Kept the existing master key; generated a new session key.\n";
  } else {
    out += "Generated a new master key and session key.\n";
  }
  // Flushed before systemd is called, so the operator knows both files are in place even if
  // `systemctl` then throws.
  std::cout << out << std::flush;

  // systemd must read the new unit before it can be enabled. This also happens with --no-start, so
  // the printed command works as it stands.
  systemctl({"daemon-reload"});
  if (args.no_start) {
    std::cout << fmt::format("Not started (--no-start). Start it with: systemctl --user enable --now {}\n",
                             k_unit_name);
    return;
  }
  systemctl({"enable", "--now", std::string(k_unit_name)});
  std::cout << fmt::format("Enabled and started {}.\n", k_unit_name);
#endif
}

// Removes the unit first and deals with the env file afterwards, on its own terms: --purge deletes
// it even when no unit was found, and without the flag it is kept and named.
void uninstall(const UninstallArgs& args) {
#ifndef __linux__
  throw platform::MessageError(
      "`jx mcp service uninstall` manages a systemd user service and is only supported on Linux");
#else
  const std::filesystem::path unit = unit_path();
  std::error_code error;
  std::string out;
  // Looks at the link itself, not its target, so a unit that is a dangling symlink still counts as
  // present and is removed.
  if (std::filesystem::exists(std::filesystem::symlink_status(unit, error))) {
    // Must come before the file is removed, since systemd needs the unit's [Install] section to
    // undo the enabling.
    systemctl({"disable", "--now", std::string(k_unit_name)});
    out += fmt::format("Stopped and disabled {}.\n", k_unit_name);
    platform::with_context(fmt::format("remove {}", unit.string()), [&] {
      // `remove` returns false without an error when the file is already gone, which is accepted;
      // only a real error throws.
      if (!std::filesystem::remove(unit, error) && error) {
        throw platform::MessageError(error.message());
      }
    });
    out += fmt::format("Removed {}.\n", unit.string());
    // Prints what is done so far in case the reload throws, and the `clear` below keeps these
    // lines from being printed again at the end.
    std::cout << out << std::flush;
    out.clear();
    systemctl({"daemon-reload"});
  } else {
    out += fmt::format("No unit file at {}; nothing to stop or remove.\n", unit.string());
  }

  const std::filesystem::path env_path = default_env_path();
  if (args.purge) {
    platform::with_context(fmt::format("remove {}", env_path.string()), [&] {
      // Unlike the unit above, a missing file gets a message of its own, so the return value is
      // kept and the error is tested separately.
      const bool removed = std::filesystem::remove(env_path, error);
      if (error) {
        throw platform::MessageError(error.message());
      }
      out += removed ? fmt::format("Deleted {}.\n", env_path.string())
                     : fmt::format("No env file at {}; nothing to delete.\n", env_path.string());
    });
  } else if (std::filesystem::exists(env_path, error)) {
    out += fmt::format("Kept {}: it holds the generated keys and the configured secrets (--purge deletes it).\n",
                       env_path.string());
  }
  std::cout << out;
#endif
}

void run(const ServiceCommand& command) {
  if (const auto* install_command = std::get_if<Install>(&command.action)) {
    return install(*install_command->args);
  }
  return uninstall(std::get<Uninstall>(command.action).args);
}

}  // namespace jx::commands::mcp::service
