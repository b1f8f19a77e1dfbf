/*
 * Moves an instance's settings between a YAML file and memory, and picks which file is in use.
 * Loading reads the text, parses it into a record and checks the URL and token; saving serializes
 * the record and hands it to an atomic owner-only write that first creates the parent directory.
 * The source returned with a loaded configuration can be passed back to save to the same place.
 * Errors gain a context at each level, so the outermost message tells which operation failed.
 */
#include "vexil_config/config.hpp"

#include <string.h>  // explicit_bzero
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "text.hpp"
#include "vexil_config/instances.hpp"

namespace vexil_config {
namespace {

constexpr std::string_view k_login_hint = "please run 'jx auth login --base-url <url>'";

using platform::wipe_string;

// False for every stat failure, not just for a missing file. A link is followed, so one whose
// target is gone counts as nothing there. True says nothing about whether the contents can be
// read.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Wraps the code as an exception without throwing it, so that it can be attached as the cause of
// another error.
std::exception_ptr system_error(const std::error_code& code) {
  return std::make_exception_ptr(std::system_error(code));
}

// The URL and token checks run inside the parse step, so a value they refuse is reported by load()
// under "parse <path>". Indexing the map with a key it lacks gives an empty string, which means
// "not set".
Config parse(std::string_view text) {
  std::map<std::string, std::string, std::less<>> fields =
      detail::read_yaml_record(text, "Config", {"url", "token", "default_sprint", "board_name"});
  Config config;
  config.url = std::move(fields["url"]);
  config.token.assign(std::move(fields["token"]));
  vexil_client::client::check_base_url(config.url);
  vexil_client::client::check_token(config.token.reveal());
  config.default_sprint = std::move(fields["default_sprint"]);
  config.board_name = std::move(fields["board_name"]);
  return config;
}

}  // namespace

// The value is copied at once because a later change to the environment may invalidate the pointer
// from getenv. A variable that is set but empty gives an empty string, not nullopt.
Environment process_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

std::string mask_token(std::string_view token) {
  if (token.empty()) {
    return {};
  }
  // Byte offsets at which the characters begin, so that the cuts below never split a multi-byte
  // character.
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < token.size(); pos += detail::char_length(token, pos)) {
    starts.push_back(pos);
  }
  // Four characters at each end of a short token would give most of it away.
  if (starts.size() <= 16) {
    return "********";
  }
  // With 17 ASCII characters this shows bytes 0 to 3 and, from starts[13], bytes 13 to 16, leaving
  // nine hidden. The length check above guarantees that both indexes exist and the two ends do not
  // overlap.
  return std::string(token.substr(0, starts[4])) + "..." + std::string(token.substr(starts[starts.size() - 4]));
}

// ---- ConfigSource -------------------------------------------------------------------------

ConfigSource ConfigSource::file(std::filesystem::path path) { return ConfigSource(Kind::file, std::move(path), {}); }

ConfigSource ConfigSource::instance(std::string name) { return ConfigSource(Kind::instance, {}, std::move(name)); }

std::string ConfigSource::label() const {
  if (m_kind == Kind::file) {
    return m_path.string();
  }
  return fmt::format("instance '{}'", m_name);
}

// ---- Config -------------------------------------------------------------------------------

Config Config::load(const std::filesystem::path& path) {
  detail::ReadResult read = detail::read_utf8_file(path);
  if (read.status == detail::ReadStatus::absent) {
    throw platform::MessageError(fmt::format("config file not found at {}, {}", path.string(), k_login_hint),
                                 read.error);
  }
  if (read.status == detail::ReadStatus::failed) {
    // The file is there: saying "not found" would send the user after the wrong problem.
    throw platform::MessageError(fmt::format("read {}", path.string()), read.error);
  }
  Config config = platform::with_context(fmt::format("parse {}", path.string()), [&] { return parse(read.text); });
  // The file text holds the token in clear, so its buffer is wiped once the fields have been taken
  // out.
  wipe_string(read.text);
  return config;
}

Config Config::load_or_default(const std::filesystem::path& path) {
  if (!metadata_readable(path)) {
    return Config{};
  }
  return load(path);
}

LoadedConfig Config::load_active(const std::optional<std::filesystem::path>& config_path,
                                 const std::optional<std::string>& instance, const Environment& environment) {
  // An explicit file bypasses the registry entirely: the instance name and the environment are not
  // consulted, so this works even without HOME.
  if (config_path) {
    return {load(*config_path), ConfigSource::file(*config_path)};
  }
  const instances::Instances registry = instances::Instances::on_disk(environment);
  // resolve() has already refused names that cannot form a file name, with a message naming their
  // origin, so the same check inside instance_path() passes.
  std::string name = registry.resolve(instance, environment);
  const std::filesystem::path path = registry.instance_path(name);
  Config config = platform::with_context(fmt::format("load instance '{}' from {}", name, path.string()),
                                         [&] { return load(path); });
  return {std::move(config), ConfigSource::instance(std::move(name))};
}

std::string Config::to_yaml(TokenForm token_form) const {
  return platform::with_context("serialize config", [&] {
    std::string out;
    // Puts the field's key in front of an encoding error; the enclosing context then adds
    // "serialize config", so the message chain shows which field was at fault.
    const auto line = [&out](std::string_view key, std::string_view value) {
      try {
        out += fmt::format("{}: {}\n", key, detail::yaml_scalar(value));
      } catch (const platform::MessageError& e) {
        throw platform::MessageError(fmt::format("{}: {}", key, e.what()));
      }
    };
    line("url", url);
    line("token", token_form == TokenForm::masked ? mask_token(token.reveal()) : std::string(token.reveal()));
    // Empty means "not set", so the key is left out rather than written with an empty value.
    if (!default_sprint.empty()) {
      line("default_sprint", default_sprint);
    }
    if (!board_name.empty()) {
      line("board_name", board_name);
    }
    return out;
  });
}

void Config::save(const std::filesystem::path& path) const {
  // Needs the clear form, which is the default: a masked text would replace the stored token with
  // its mask. The buffer therefore holds the secret and is wiped after the write.
  std::string text = to_yaml();
  write_secure(path, text);
  wipe_string(text);
}

void Config::save_to(const ConfigSource& source, const Environment& environment) const {
  if (source.kind() == ConfigSource::Kind::file) {
    save(source.path());
    return;
  }
  // The directory is worked out again from the environment, so pass the same one as for loading,
  // or the file may land in another registry.
  save(instances::Instances::on_disk(environment).instance_path(source.name()));
}

// URL and token are checked before they are assigned, so a refused value leaves the field as it
// was. Sprint and board are taken unchecked, and an empty value for either unsets it.
void Config::set_value(std::string_view key, std::string value) {
  if (key == "url") {
    vexil_client::client::check_base_url(value);
    url = std::move(value);
  } else if (key == "token") {
    platform::SecretString secret(std::move(value));
    vexil_client::client::check_token(secret.reveal());
    token = std::move(secret);
  } else if (key == "sprint") {
    default_sprint = std::move(value);
  } else if (key == "board") {
    board_name = std::move(value);
  } else {
    throw platform::MessageError(fmt::format("unknown config key: {} (valid: url, token, sprint, board)", key));
  }
}

vexil_client::client::Client Config::client() const {
  // An empty record, such as load_or_default() returns when no file exists, is legal until a
  // client is asked for.
  if (url.empty() || token.empty()) {
    throw platform::MessageError("url and token must be set; run 'jx auth login --base-url <url>'");
  }
  return vexil_client::client::Client(url, token);
}

// ---- directories and files ----------------------------------------------------------------

std::filesystem::path xdg_config_home(const Environment& environment) {
  if (std::optional<std::string> xdg = environment("XDG_CONFIG_HOME"); xdg && !xdg->empty()) {
    return std::filesystem::path(*xdg);
  }
  const std::optional<std::string> home = environment("HOME");
  if (!home) {
    throw platform::MessageError("HOME not set");
  }
  // An empty HOME is taken as given: the directory becomes relative to the working directory.
  return std::filesystem::path(*home) / ".config";
}

void write_secure(const std::filesystem::path& path, std::string_view contents) {
  // A bare file name such as `work.yml` has an empty parent, meaning the working directory, so
  // there is nothing to create.
  if (const std::filesystem::path parent = path.parent_path(); !parent.empty()) {
    ensure_app_dir(parent);
  }
  platform::with_context(fmt::format("write {}", path.string()),
                         [&] { platform::write_file_atomically(path, contents, 0600); });
}

void ensure_app_dir(const std::filesystem::path& dir) {
  std::error_code error;
  // The error_code overload keeps the library from throwing its own exception type, so a failure
  // can be reported with the "create" message. An existing directory leaves the code clear.
  std::filesystem::create_directories(dir, error);
  if (error) {
    throw platform::MessageError(fmt::format("create {}", dir.string()), system_error(error));
  }
}

}  // namespace vexil_config
