/*
 * Maps instance names to files in one directory and decides which name is active. Candidates from
 * the command line, the environment and the pointer file pass through one shared picker that
 * remembers where the winner came from, so that a refusal can name its origin. Two name rules
 * apply: a strict one when the pointer is written, an instance removed or a name derived from a
 * URL, and a looser one that merely keeps a name usable as a file name. Nothing is cached, so each
 * call sees the directory as it is at that moment.
 */
#include "vexil_config/instances.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "platform/error.hpp"
#include "platform/text.hpp"
#include "platform/url.hpp"
#include "text.hpp"

namespace vexil_config::instances {
namespace {

// instance_path() adds these two around a name and list() strips them again, so they must stay in
// step. The pointer file `config.yml` lacks the dash and is therefore never listed as an instance.
constexpr std::string_view k_prefix = "config-";
constexpr std::string_view k_suffix = ".yml";

bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// A name as it appears in a message: a NUL byte would cut the line short.
std::string shown(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

enum class Origin { option, environment, pointer };

// The origin travels with the name because resolve() needs it for its error message after the
// choice is made.
struct Candidate {
  std::string name;
  Origin origin;
};

// Takes the first usable candidate in the order option, environment, pointer. A blank value does
// not stop the search: with an option of two spaces and an environment value ` work `, the result
// is `work` with the environment as its origin.
std::optional<Candidate> pick(const std::optional<std::string>& explicit_name,
                              const std::optional<std::string>& environment_value,
                              const std::optional<std::string>& pointer_name) {
  const auto usable = [](const std::optional<std::string>& value) -> std::optional<std::string> {
    if (!value) {
      return std::nullopt;
    }
    const std::string_view trimmed = detail::trim(*value);
    if (trimmed.empty()) {
      return std::nullopt;
    }
    return std::string(trimmed);
  };
  if (std::optional<std::string> name = usable(explicit_name)) {
    return Candidate{std::move(*name), Origin::option};
  }
  // Environment values are raw bytes, so the encoding is checked before the text is used as a
  // name; an invalid value falls through to the pointer.
  if (environment_value && !detail::invalid_utf8_offset(*environment_value)) {
    if (std::optional<std::string> name = usable(environment_value)) {
      return Candidate{std::move(*name), Origin::environment};
    }
  }
  if (std::optional<std::string> name = usable(pointer_name)) {
    return Candidate{std::move(*name), Origin::pointer};
  }
  return std::nullopt;
}

}  // namespace

Instances Instances::on_disk(const Environment& environment) {
  return Instances(xdg_config_home(environment) / "vexil-cli");
}

// Applies just the loose rule, so a file such as `config-Work.yml` can be addressed although
// validate_instance_name() would refuse `Work`.
std::filesystem::path Instances::instance_path(std::string_view name) const {
  check_file_name(name);
  return m_dir / fmt::format("{}{}{}", k_prefix, name, k_suffix);
}

bool Instances::instance_exists(std::string_view name) const { return metadata_readable(instance_path(name)); }

std::optional<std::string> Instances::read_default_pointer() const {
  const std::filesystem::path path = default_pointer_path();
  if (!metadata_readable(path)) {
    return std::nullopt;
  }
  detail::ReadResult read = detail::read_utf8_file(path);
  if (read.status != detail::ReadStatus::ok) {
    throw platform::MessageError(fmt::format("read {}", path.string()), read.error);
  }
  // A blank file means "no default" and never reaches the parser.
  if (detail::trim(read.text).empty()) {
    return std::nullopt;
  }
  std::map<std::string, std::string, std::less<>> fields = platform::with_context(
      fmt::format("parse {}", path.string()),
      [&] { return detail::read_yaml_record(read.text, "DefaultPointer", {"default"}); });
  const std::string_view name = detail::trim(fields["default"]);
  if (name.empty()) {
    return std::nullopt;
  }
  return std::string(name);
}

void Instances::write_default_pointer(std::string_view name) const {
  // Checked before the directory is created, so a refused name leaves no trace on disk.
  validate_instance_name(name);
  ensure_app_dir(m_dir);
  // Names such as `true` or `null` pass the name rule but are not strings as plain YAML scalars,
  // so the name goes through yaml_scalar.
  const std::string text = platform::with_context(
      "serialize default pointer", [&] { return fmt::format("default: {}\n", detail::yaml_scalar(name)); });
  write_secure(default_pointer_path(), text);
}

std::vector<std::string> Instances::list() const {
  if (!metadata_readable(m_dir)) {
    return {};
  }
  std::error_code error;
  std::filesystem::directory_iterator entries(m_dir, error);
  if (error) {
    throw platform::MessageError(fmt::format("read {}", m_dir.string()),
                                 std::make_exception_ptr(std::system_error(error)));
  }
  std::vector<std::string> names;
  for (const std::filesystem::directory_iterator end; !error && entries != end; entries.increment(error)) {
    const std::string file = entries->path().filename().string();
    // Names are handed out as UTF-8 text, so an entry with any other bytes is passed over instead
    // of failing the whole listing.
    if (detail::invalid_utf8_offset(file)) {
      continue;
    }
    const std::string_view view = file;
    // The strict comparison drops `config-.yml`, whose name would be empty. `config-work.yml` has
    // 15 bytes, so the 4 bytes after the first 7 are kept, giving `work`.
    if (view.size() > k_prefix.size() + k_suffix.size() && view.starts_with(k_prefix) && view.ends_with(k_suffix)) {
      names.emplace_back(view.substr(k_prefix.size(), view.size() - k_prefix.size() - k_suffix.size()));
    }
  }
  if (error) {
    throw std::system_error(error);
  }
  // Directory order is unspecified. Comparing UTF-8 strings byte by byte gives the same order as
  // comparing code points.
  std::sort(names.begin(), names.end());
  return names;
}

void Instances::remove(std::string_view name) const {
  validate_instance_name(name);
  const std::filesystem::path path = instance_path(name);
  // Checked separately so that a missing instance gets its own message instead of a system error
  // from unlink.
  if (!metadata_readable(path)) {
    throw platform::MessageError(fmt::format("instance '{}' does not exist", name));
  }
  if (::unlink(path.c_str()) != 0) {
    // Saved at once, because building the message below may change errno.
    const int error = errno;
    throw platform::MessageError(fmt::format("remove {}", path.string()),
                                 std::make_exception_ptr(std::system_error(error, std::generic_category())));
  }
}

std::string Instances::resolve(const std::optional<std::string>& explicit_name,
                               const Environment& environment) const {
  const std::optional<std::string> pointer = read_default_pointer();
  std::optional<Candidate> chosen = pick(explicit_name, environment("VEXIL_CLI_INSTANCE"), pointer);
  if (!chosen) {
    throw platform::MessageError("no instance configured. Run `jx auth login --base-url <url>` to create one.");
  }
  // Repeats the file name check here, where the origin is still known; instance_path() could only
  // report the name without saying where it came from.
  switch (chosen->origin) {
    case Origin::option:
      check_file_name(chosen->name, "--instance");
      break;
    case Origin::environment:
      check_file_name(chosen->name, "VEXIL_CLI_INSTANCE");
      break;
    case Origin::pointer:
      check_file_name(chosen->name, fmt::format("the default pointer {}", default_pointer_path().string()));
      break;
  }
  // The move is explicit because a member of a local object is not moved automatically on return.
  return std::move(chosen->name);
}

std::optional<std::string> resolve_instance_name(const std::optional<std::string>& explicit_name,
                                                 const std::optional<std::string>& environment_value,
                                                 const std::optional<std::string>& pointer_name) {
  std::optional<Candidate> chosen = pick(explicit_name, environment_value, pointer_name);
  if (!chosen) {
    return std::nullopt;
  }
  return std::move(chosen->name);
}

void validate_instance_name(std::string_view name) {
  if (name.empty()) {
    throw platform::MessageError("instance name cannot be empty");
  }
  // A byte of a multi-byte character falls outside this range whether char is signed or not, so
  // such a name is refused here too.
  if (name.front() < 'a' || name.front() > 'z') {
    throw platform::MessageError(fmt::format("instance name must start with a lowercase letter: '{}'", shown(name)));
  }
  // Stepping by single bytes is enough because every accepted character is ASCII.
  for (std::size_t pos = 1; pos < name.size();) {
    const char c = name[pos];
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') {
      ++pos;
      continue;
    }
    // Takes the whole character, so that for `wörk` the message shows `ö` and not half of its
    // encoding.
    const std::string_view character = name.substr(pos, detail::char_length(name, pos));
    throw platform::MessageError(fmt::format(
        "instance name contains invalid character '{}': only lowercase letters, digits, and '-' allowed",
        shown(character)));
  }
}

// A slash would make the name span directories, and a NUL would end the path early in calls that
// take a C string, such as stat and unlink. The origin only shapes the message; when it is empty,
// the "from" part is left out.
void check_file_name(std::string_view name, std::string_view origin) {
  const bool unsafe = name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
                      name == "." || name == "..";
  if (!unsafe) {
    return;
  }
  const std::string from = origin.empty() ? std::string() : fmt::format(" from {}", origin);
  throw platform::MessageError(fmt::format(
      "invalid instance name '{}'{}: it may not contain '/' or NUL, nor be '.' or '..'", shown(name), from));
}

std::string derive_instance_from_url(std::string_view url) {
  const std::optional<platform::url::Host> host =
      platform::with_context(fmt::format("parse URL {}", url), [&] { return platform::url::parse_host(url); });
  if (!host) {
    throw platform::MessageError(fmt::format("URL has no host: {}", url));
  }
  if (host->kind == platform::url::HostKind::ipv4 || host->kind == platform::url::HostKind::ipv6) {
    throw platform::MessageError(
        fmt::format("cannot derive instance name from IP address {}; pass --instance <name>", host->text));
  }
  const std::size_t dot = host->text.find('.');
  if (dot == std::string::npos || dot == 0) {
    throw platform::MessageError(
        fmt::format("cannot derive instance name from single-label host {}; pass --instance <name>", host->text));
  }
  std::string label = platform::text::ascii_lower(host->text.substr(0, dot));
  platform::with_context(fmt::format("subdomain {} is not a valid instance name", label),
                         [&] { validate_instance_name(label); });
  return label;
}

}  // namespace vexil_config::instances
