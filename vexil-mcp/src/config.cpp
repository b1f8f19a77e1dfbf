/*
 * Builds validated settings in two forms: a base URL with a token passed in by the caller, or a
 * full HTTP configuration gathered from overrides and environment variables. Both factories check
 * their URLs before they return, so a bad one surfaces as a thrown error and no half-filled object
 * reaches the caller. For the settings that take overrides, an explicit value wins over the
 * environment, and the environment over a default where there is one.
 */
#include "vexil_mcp/config.hpp"

#include <cstdlib>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "vexil_client/client.hpp"

namespace vexil_mcp::config {
namespace {

using platform::MessageError;

enum class Lookup { found, missing, not_unicode };

// Writes `out` only on found, so the caller's string keeps its old value otherwise. A variable set
// to an empty text counts as found, not missing.
Lookup read_env(const char* name, std::string& out) {
  const char* value = std::getenv(name);
  if (value == nullptr) {
    return Lookup::missing;
  }
  if (!platform::text::is_valid_utf8(value)) {
    return Lookup::not_unicode;
  }
  out = value;
  return Lookup::found;
}

// Folds missing and not_unicode into nullopt, so an optional variable that is not valid UTF-8
// behaves as if it were unset.
std::optional<std::string> env_value(const char* name) {
  std::string value;
  if (read_env(name, value) == Lookup::found) {
    return value;
  }
  return std::nullopt;
}

// Throws `message` caused by the URL parser's error when `url` is not an absolute URL.
void check_url(const std::string& url, const std::string& message) {
  try {
    platform::url::parse_host(url);
  } catch (const platform::url::ParseError&) {
    throw MessageError(message, std::current_exception());
  }
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') {
    text.pop_back();
  }
  return text;
}

}  // namespace

// The token goes into a SecretString before any check can throw, and the base URL in the error
// text has its userinfo redacted.
Config Config::create(std::string base_url, std::string token) {
  platform::SecretString secret(std::move(token));
  vexil_client::client::check_base_url(base_url);
  vexil_client::client::check_token(secret.reveal());
  check_url(base_url, fmt::format("YouTrack base URL is not a valid URL: {}", platform::url::redact_userinfo(base_url)));
  return Config{std::move(base_url), std::move(secret)};
}

HttpConfig HttpConfig::load(const HttpOverrides& overrides) {
  HttpConfig config;
  switch (read_env("YOUTRACK_BASE_URL", config.youtrack_base_url)) {
    case Lookup::found:
      break;
    case Lookup::missing:
      throw MessageError("YOUTRACK_BASE_URL environment variable is required",
                         std::make_exception_ptr(MessageError("environment variable not found")));
    case Lookup::not_unicode:
      throw MessageError("YOUTRACK_BASE_URL environment variable is required",
                         std::make_exception_ptr(MessageError("environment variable was not valid unicode")));
  }
  vexil_client::client::check_base_url(config.youtrack_base_url);
  check_url(config.youtrack_base_url, fmt::format("YOUTRACK_BASE_URL is not a valid URL: {}",
                                                  platform::url::redact_userinfo(config.youtrack_base_url)));

  std::optional<std::string> public_base_url = overrides.public_base_url;
  if (!public_base_url) {
    public_base_url = env_value("VEXIL_MCP_PUBLIC_BASE_URL");
  }
  if (!public_base_url) {
    throw MessageError("public base URL is required (pass --public-base-url or set VEXIL_MCP_PUBLIC_BASE_URL)");
  }
  check_url(*public_base_url, fmt::format("public base URL is not a valid URL: {}", *public_base_url));
  config.public_base_url = without_trailing_slashes(std::move(*public_base_url));

  // The argument of value_or is evaluated first, so the environment is read even when an override
  // is given; the override still wins.
  config.bind_addr = overrides.bind_addr.value_or(env_value("VEXIL_MCP_BIND_ADDR").value_or("0.0.0.0:8080"));
  config.database_url =
      overrides.database_url.value_or(env_value("VEXIL_MCP_DATABASE_URL").value_or("sqlite://vexil-mcp.db"));
  return config;
}

// Joins with exactly one slash whatever either side brings: base `b//` and path `/x` give `b/x`,
// and an empty path gives `b/`.
std::string HttpConfig::public_url(std::string_view path) const {
  while (!path.empty() && path.front() == '/') {
    path.remove_prefix(1);
  }
  return fmt::format("{}/{}", without_trailing_slashes(public_base_url), path);
}

}  // namespace vexil_mcp::config
