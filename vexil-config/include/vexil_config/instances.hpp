// The registry of named YouTrack instances.
//
// One directory ($XDG_CONFIG_HOME/vexil-cli, else $HOME/.config/vexil-cli) holds an instance file
// config-<name>.yml per instance and the default pointer config.yml ("default: <name>"). Every
// other file there is ignored. The directory is read afresh on every call and created only when
// something is written into it.
//
// A name never leads outside the directory: names containing "/" or NUL, and "." and "..", are
// refused wherever a file name is formed from them.
//
// Failures are platform::Error values with the messages quoted below (the system error attached
// as cause). No state is kept; any thread may call these, but two processes changing the registry
// at once are not coordinated (the last write of a file wins).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_config/config.hpp"

namespace vexil_config::instances {

class Instances {
 public:
  explicit Instances(std::filesystem::path dir) : m_dir(std::move(dir)) {}

  // The registry in the per-user directory (xdg_config_home joined with "vexil-cli"). Creates
  // nothing. Throws "HOME not set".
  static Instances on_disk(const Environment& environment = process_environment());

  const std::filesystem::path& dir() const noexcept { return m_dir; }

  // The directory joined with "config-<name>.yml". Throws when the name cannot be a file name
  // (see check_file_name); checks nothing else.
  std::filesystem::path instance_path(std::string_view name) const;

  // True when anything exists at instance_path(name).
  bool instance_exists(std::string_view name) const;

  std::filesystem::path default_pointer_path() const { return m_dir / "config.yml"; }

  // The trimmed name in config.yml; nullopt when the file is absent, blank, or names no default.
  // Throws "read <path>" and "parse <path>".
  std::optional<std::string> read_default_pointer() const;

  // Makes `name` the default. Throws the validate_instance_name error (nothing written),
  // "create <dir>", "serialize default pointer", "write <path>". The instance need not exist.
  void write_default_pointer(std::string_view name) const;

  // The instance names, sorted by code point; empty when the directory does not exist.
  // Throws "read <dir>" when the directory cannot be listed.
  std::vector<std::string> list() const;

  // Deletes an instance file (the pointer is left alone). Throws the validate_instance_name
  // error, "instance '<name>' does not exist", "remove <path>".
  void remove(std::string_view name) const;

  // The active instance name: `explicit_name` (the --instance value), else VEXIL_CLI_INSTANCE,
  // else the default pointer; each trimmed, blank ones skipped. The pointer is read first, so
  // its errors win even over an explicit name. Throws
  // "no instance configured. Run `jx auth login --base-url <url>` to create one." and the
  // check_file_name error naming where the name came from.
  std::string resolve(const std::optional<std::string>& explicit_name,
                      const Environment& environment = process_environment()) const;

 private:
  std::filesystem::path m_dir;
};

// The first candidate whose trimmed text is not empty, trimmed. An environment value that is not
// valid UTF-8 is skipped.
std::optional<std::string> resolve_instance_name(const std::optional<std::string>& explicit_name,
                                                 const std::optional<std::string>& environment_value,
                                                 const std::optional<std::string>& pointer_name);

// The name rule: a lower-case ASCII letter, then lower-case ASCII letters, digits and "-".
// Throws "instance name cannot be empty",
// "instance name must start with a lowercase letter: '<name>'", or
// "instance name contains invalid character '<c>': only lowercase letters, digits, and '-' allowed".
void validate_instance_name(std::string_view name);

// Refuses a name that cannot safely form config-<name>.yml: one containing "/" or NUL, or "."
// or "..". `origin` says where the name came from ("--instance", "VEXIL_CLI_INSTANCE",
// "the default pointer <path>"); empty when unknown. Throws
// "invalid instance name '<name>' from <origin>: it may not contain '/' or NUL, nor be '.' or '..'".
void check_file_name(std::string_view name, std::string_view origin = {});

// The name proposed for an instance: the first label of the URL's host, lower-cased. Throws
// "parse URL <url>", "URL has no host: <url>",
// "cannot derive instance name from IP address <host>; pass --instance <name>",
// "cannot derive instance name from single-label host <host>; pass --instance <name>",
// "subdomain <label> is not a valid instance name" (caused by the validate_instance_name error).
std::string derive_instance_from_url(std::string_view url);

}  // namespace vexil_config::instances
