// One YouTrack instance's connection settings and the YAML file that holds them.
//
// An instance file is a YAML mapping with the keys url, token, default_sprint and board_name,
// written in that order (the last two only when set). The token is stored in clear, so every
// file is written owner-only (0600) through a temporary file that replaces the old one by
// rename(2): a failed save leaves the previous file as it was.
//
// Every failure is a platform::Error whose message is the outermost context ("parse <path>",
// "write <path>", ...) with the underlying system or parser error attached as its cause.
// The functions here keep no state of their own; any thread may call them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.hpp"
#include "vexil_client/client.hpp"

namespace vexil_config {

// Looks up one environment variable; nullopt when it is not set. Values are raw bytes.
// Injected so that tests never depend on the real environment.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
Environment process_environment();

// A token as people may see it: empty stays empty; up to 16 characters become "********";
// a longer one shows its first four characters, "..." and its last four (characters, not bytes).
std::string mask_token(std::string_view token);

// Where the active configuration came from and where it is saved back.
class ConfigSource {
 public:
  enum class Kind { file, instance };

  static ConfigSource file(std::filesystem::path path);
  static ConfigSource instance(std::string name);

  Kind kind() const noexcept { return m_kind; }
  const std::filesystem::path& path() const noexcept { return m_path; }  // file sources only
  const std::string& name() const noexcept { return m_name; }            // instance sources only

  // The path of a file source; "instance 'work'" for an instance source.
  std::string label() const;

  friend bool operator==(const ConfigSource&, const ConfigSource&) = default;

 private:
  ConfigSource(Kind kind, std::filesystem::path path, std::string name)
      : m_kind(kind), m_path(std::move(path)), m_name(std::move(name)) {}

  Kind m_kind;
  std::filesystem::path m_path;
  std::string m_name;
};

enum class TokenForm { clear, masked };

struct LoadedConfig;

// One instance's configuration. Empty texts mean "not set"; values are kept exactly as read or
// set (no trimming, no URL check).
struct Config {
  std::string url;
  platform::SecretString token;
  std::string default_sprint;
  std::string board_name;

  // Reads and parses a file. Throws:
  //   "config file not found at <path>, please run 'jx auth login --base-url <url>'" when
  //     nothing is there (cause: the system error);
  //   "read <path>" when the file exists but cannot be read or is not UTF-8 (cause: the error);
  //   "parse <path>" when it is not a YAML mapping of this record (cause: the parser's error).
  static Config load(const std::filesystem::path& path);

  // The empty configuration when nothing exists at `path`; otherwise load().
  static Config load_or_default(const std::filesystem::path& path);

  // The active configuration: the --config file when given (load errors unchanged), else the
  // instance that Instances::resolve picks from `instance`, VEXIL_CLI_INSTANCE or the default
  // pointer, whose load errors get the context "load instance '<name>' from <path>".
  static LoadedConfig load_active(const std::optional<std::filesystem::path>& config_path,
                                  const std::optional<std::string>& instance,
                                  const Environment& environment = process_environment());

  // The file's text: one "key: value" line per field, url and token always, the others only
  // when set; values quoted where a plain scalar would read back differently. Throws
  // "serialize config" when a value is not UTF-8.
  std::string to_yaml(TokenForm token_form = TokenForm::clear) const;

  // Writes to_yaml() through write_secure (errors "serialize config", "create <dir>", "write <path>").
  void save(const std::filesystem::path& path) const;

  // save() to the source's file; an instance source's file is config-<name>.yml in the registry
  // directory ("HOME not set" when it cannot be found).
  void save_to(const ConfigSource& source, const Environment& environment = process_environment()) const;

  // Sets one field from a command-line key: "url", "token", "sprint" or "board" (exact match).
  // Throws "unknown config key: <key> (valid: url, token, sprint, board)".
  void set_value(std::string_view key, std::string value);

  // The REST client for url and token. Throws
  // "url and token must be set; run 'jx auth login --base-url <url>'" when either is empty.
  vexil_client::client::Client client() const;
};

struct LoadedConfig {
  Config config;
  ConfigSource source;
};

// The per-user configuration base: $XDG_CONFIG_HOME when set and not empty, else $HOME/.config
// (an empty HOME gives the relative ".config"). Throws "HOME not set".
std::filesystem::path xdg_config_home(const Environment& environment = process_environment());

// Creates the parent directory with its ancestors ("create <dir>"), then replaces the file with
// `contents`, readable and writable by the owner only ("write <path>").
void write_secure(const std::filesystem::path& path, std::string_view contents);

// Creates the directory with its ancestors; no error when it exists. Throws "create <dir>".
void ensure_app_dir(const std::filesystem::path& dir);

}  // namespace vexil_config
