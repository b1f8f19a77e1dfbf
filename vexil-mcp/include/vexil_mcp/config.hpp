// The settings of the two MCP servers: Config for the stdio server (one YouTrack user),
// HttpConfig for the multi-user HTTP service.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.hpp"

namespace vexil_mcp::config {

struct Config {
  std::string base_url;  // the YouTrack base URL as given (checked, not normalised)
  platform::SecretString token;  // the YouTrack permanent token

  // Throws platform::MessageError "YouTrack base URL is not a valid URL: {}" (caused by the URL
  // parser's error) when the base URL is not an absolute URL, and the refusal of
  // vexil_client::client::check_base_url / check_token when either holds a control character.
  static Config create(std::string base_url, std::string token);
};

// The command-line options of `jx mcp serve`; each wins over its environment variable.
struct HttpOverrides {
  std::optional<std::string> bind_addr;        // --bind-addr
  std::optional<std::string> public_base_url;  // --public-base-url
  std::optional<std::string> database_url;     // --database-url
};

struct HttpConfig {
  std::string youtrack_base_url;  // YOUTRACK_BASE_URL as set (checked, not normalised)
  std::string public_base_url;    // without trailing "/"
  std::string bind_addr;          // host:port, not checked here
  std::string database_url;       // the state database's SQLite URL, not checked here

  // Override, then environment, then default, for each value. A variable set to the empty text
  // counts as set; one that is not valid UTF-8 counts as unset. Throws platform::MessageError:
  //   "YOUTRACK_BASE_URL environment variable is required"
  //   "YOUTRACK_BASE_URL is not a valid URL: {}"
  //   "public base URL is required (pass --public-base-url or set VEXIL_MCP_PUBLIC_BASE_URL)"
  //   "public base URL is not a valid URL: {}"
  static HttpConfig load(const HttpOverrides& overrides);

  // The public base URL and the path joined by exactly one "/".
  std::string public_url(std::string_view path) const;
};

}  // namespace vexil_mcp::config
