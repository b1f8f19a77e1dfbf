// `jx auth login`: check a permanent token against a YouTrack instance, then store it.
//
// The token is typed at the terminal without echo and checked with one plain GET of
// /api/users/me before anything is written. The target is the --config file, or a named instance
// of the registry (the --instance value, else the first label of the URL's host); the first
// instance of an empty registry becomes the default.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/auth.hpp"
#include "commands/auth/shared.hpp"
#include "commands/shared.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::auth::login {

// The answer of the token check.
struct Me {
  std::string login;
  std::optional<std::string> full_name;  // "fullName"
};

// Where the credentials go.
struct Target {
  vexil_config::Config config;  // as loaded (empty for a new target), before url and token are set
  vexil_config::ConfigSource source;
  bool set_default = false;  // this login wrote the default pointer
};

// Returns the line typed at the prompt (unchecked, untrimmed). Throws on failure.
using TokenReader = std::function<std::string()>;

// The terminal prompt "API token: ", read without echo from the terminal device.
std::string read_token_from_terminal();

// Without white space at either end and without any trailing "/". May be empty.
std::string normalize_base_url(std::string_view text);

// GET <base>/api/users/me?fields=login,fullName with the token as bearer, through the plain HTTP
// client (no retry; connect within 30 s, all within 60 s). Throws platform::Error:
// "GET <url>" (transport failure), "token rejected by <base> (HTTP 401 Unauthorized); not saved",
// "parse <url> response", "unexpected response from <base> (HTTP <status>): <body>".
Me verify_token(std::string_view base_url, std::string_view token);

// The --config file (loaded or empty; the registry untouched), else the instance named by
// `instance` (trimmed, when not blank) or derived from the URL, loaded or empty. For an instance,
// an empty default pointer is set to it now, before anything else is written. Throws
// "HOME not set", the --instance file-name error, "could not derive instance name from
// --base-url; pass --instance <name> explicitly", the load errors, and the pointer's errors.
Target prepare_target(const std::optional<std::filesystem::path>& config_path,
                      const std::optional<std::string>& instance, std::string_view base_url,
                      const vexil_config::Environment& environment);

// The whole login. Quiet and dry-run change nothing here. Throws "read token from stdin",
// "token is empty" and the errors above.
void run(const cli::AuthLoginArgs& args, const Selection& selection, const TokenReader& read_token,
         const Context& context);

}  // namespace jx::commands::auth::login
