/*
 * Logs in to a YouTrack instance: reads a token, checks it against the server and stores it with
 * the base URL. run fixes the order: address and instance name are checked first, then the token
 * is asked for and verified, and only then does prepare_target choose where to save. That order
 * matters because prepare_target may already write the default pointer, so a refused token must
 * stop the login before it.
 */
#include "commands/auth/login.hpp"

#include <string.h>  // explicit_bzero

#include <exception>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "commands/plain_http.hpp"
#include "platform/error.hpp"
#include "platform/http_client.hpp"
#include "platform/json_codec.hpp"
#include "platform/json_record.hpp"
#include "platform/terminal.hpp"
#include "platform/url.hpp"
#include "vexil_client/client.hpp"
#include "vexil_config/instances.hpp"

// Maps the server's answer onto Me for from_text in verify_token, so it has to be declared before
// that use. An answer without `login` fails to parse, while `fullName` may be missing.
template <>
struct platform::json::Descriptor<jx::commands::auth::login::Me> {
  using R = jx::commands::auth::login::Me;
  static constexpr std::string_view name = "Me";
  static constexpr auto fields = std::tuple{field("login", &R::login, Mode::required),
                                            field("fullName", &R::full_name, Mode::optional)};
};

namespace jx::commands::auth::login {
namespace {

using vexil_config::Config;
using vexil_config::ConfigSource;
using platform::SecretString;
using vexil_config::instances::Instances;

// Zeroes the whole buffer, spare capacity included.
void wipe(std::string& text) noexcept {
  // Growing to the capacity does not reallocate, so the same buffer is cleared. explicit_bzero is
  // used because a plain memset before the string is dropped could be optimized away.
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size());
  text.clear();
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }
bool is_refusal(std::uint16_t status) { return status == 401 || status == 403; }

[[noreturn]] void refuse(std::string_view base_url, std::uint16_t status) {
  throw platform::MessageError(
      fmt::format("token rejected by {} (HTTP {}); not saved", base_url, status_text(status)));
}

// The body may hold arbitrary bytes, so it is made valid UTF-8 before it enters the message. It is
// empty when only the head of the answer arrived.
[[noreturn]] void unexpected(std::string_view base_url, std::uint16_t status, std::string_view body) {
  throw platform::MessageError(fmt::format("unexpected response from {} (HTTP {}): {}", base_url,
                                           status_text(status), utf8_lossy(body)));
}

// The typed line as a token: white space around it dropped, refused when nothing is left.
SecretString token_from_line(std::string line) {
  if (!is_valid_utf8(line)) {
    wipe(line);
    throw platform::MessageError("read token from stdin",
                                 std::make_exception_ptr(platform::MessageError("the line is not valid UTF-8")));
  }
  const std::string_view trimmed = trim_white_space(line);
  if (trimmed.empty()) {
    wipe(line);
    throw platform::MessageError("token is empty");
  }
  // Move the token to the front in place, so no second copy of it is made.
  const std::size_t offset = static_cast<std::size_t>(trimmed.data() - line.data());
  // `trimmed` looks into `line`, whose bytes shift in the erase, so offset and length are taken
  // beforehand. For "  abc \n" they are 2 and 3: the erase leaves "abc \n", the two bytes after
  // "abc" are zeroed, and the resize cuts them off.
  const std::size_t length = trimmed.size();
  line.erase(0, offset);
  explicit_bzero(line.data() + length, line.size() - length);
  line.resize(length);
  return SecretString(std::move(line));
}

}  // namespace

std::string read_token_from_terminal() { return platform::terminal::read_secret_line("API token: "); }

std::string normalize_base_url(std::string_view text) {
  std::string_view url = trim_white_space(text);
  while (!url.empty() && url.back() == '/') {
    url.remove_suffix(1);
  }
  return std::string(url);
}

// Returns the user the token belongs to; every other outcome is thrown, with a message that tells
// a refused token (401 or 403) from a failed connection, an unexpected status or an unreadable
// answer.
Me verify_token(std::string_view base_url, std::string_view token) {
  const std::string url = fmt::format("{}/api/users/me?fields=login,fullName", base_url);
  platform::http::Options options = http_options(Transfer::small);
  // An answer from another origin says nothing about the token: the check ends there (S1 keeps
  // the token from following anyway).
  options.redirects = platform::http::Redirects::same_origin;
  const platform::http::Client client(options);

  platform::http::Request request;
  request.method = platform::http::Method::get;
  request.url = url;
  // This header must stay the first one: the wipes below clear the token's copy through
  // `headers.front()`.
  request.headers.push_back({"Authorization", fmt::format("Bearer {}", token)});
  request.headers.push_back({"Accept", "application/json"});

  platform::http::Response response;
  try {
    response = client.send(request);
  } catch (const platform::http::RedirectError& error) {
    wipe(request.headers.front().value);
    throw platform::MessageError(fmt::format(
        "{} sent the login check to {}, another origin; the token was not sent there and nothing was saved "
        "(if that is the instance's address, pass it as --base-url)",
        platform::url::redact_userinfo(base_url), error.location()));
  } catch (const platform::http::TransportError& error) {
    wipe(request.headers.front().value);
    const std::uint16_t status = error.status();
    // Status 0 means that no answer head arrived, so the transport error is kept as the nested
    // cause. Otherwise the status alone still decides: a 401 is a refusal even with its body lost,
    // while a 200 without a body is reported as a parse failure.
    if (status == 0) {
      std::throw_with_nested(platform::MessageError(fmt::format("GET {}", url)));
    }
    // The head of the answer arrived but not its body.
    if (is_refusal(status)) {
      refuse(base_url, status);
    }
    if (is_success(status)) {
      std::throw_with_nested(platform::MessageError(fmt::format("parse {} response", url)));
    }
    unexpected(base_url, status, {});
  }
  wipe(request.headers.front().value);

  if (is_refusal(response.status)) {
    refuse(base_url, response.status);
  }
  if (!is_success(response.status)) {
    unexpected(base_url, response.status, response.body);
  }
  return platform::with_context(fmt::format("parse {} response", url),
                                [&] { return platform::json::from_text<Me>(response.body); });
}

// An explicit config path wins, and then neither the instance name nor the registry is consulted.
// Otherwise the name comes from --instance, or from the base URL when that is missing or blank.
Target prepare_target(const std::optional<std::filesystem::path>& config_path,
                      const std::optional<std::string>& instance, std::string_view base_url,
                      const vexil_config::Environment& environment) {
  if (config_path) {
    return Target{Config::load_or_default(*config_path), ConfigSource::file(*config_path), false};
  }
  const Instances registry = Instances::on_disk(environment);
  const std::string_view given = instance ? trim_white_space(*instance) : std::string_view();
  std::string name;
  if (!given.empty()) {
    name = given;
    vexil_config::instances::check_file_name(name, "--instance");
    vexil_config::instances::validate_instance_name(name);
  } else {
    name = platform::with_context("could not derive instance name from --base-url; pass --instance <name> explicitly",
                                  [&] { return vexil_config::instances::derive_instance_from_url(base_url); });
  }
  // An existing file is loaded rather than replaced, so run overwrites only its URL and token and
  // keeps the other settings it holds.
  Config config = Config::load_or_default(registry.instance_path(name));
  bool set_default = false;
  // Only the first login sets the default; a pointer that is already there stays as it is.
  if (!registry.read_default_pointer()) {
    // The pointer is written first: a name the pointer refuses must not leave an instance file behind.
    registry.write_default_pointer(name);
    set_default = true;
  }
  return Target{std::move(config), ConfigSource::instance(std::move(name)), set_default};
}

void run(const cli::AuthLoginArgs& args, const Selection& selection, const TokenReader& read_token,
         const Context& context) {
  const std::string base_url = normalize_base_url(args.base_url);
  // Checked before the prompt, so a bad address is reported without the user having typed a token.
  vexil_client::client::check_base_url(base_url);
  if (!selection.config && selection.instance && !trim_white_space(*selection.instance).empty()) {
    // A name the registry would later refuse to use or remove is refused before anything is asked.
    const std::string name(trim_white_space(*selection.instance));
    vexil_config::instances::check_file_name(name, "--instance");
    vexil_config::instances::validate_instance_name(name);
  }
  SecretString token = token_from_line(platform::with_context("read token from stdin", read_token));
  vexil_client::client::check_token(token.reveal());
  const Me me = verify_token(base_url, token.reveal());

  // Must follow verify_token, since this step may change the registry on disk.
  Target target = prepare_target(selection.config, selection.instance, base_url, context.environment);
  target.config.url = base_url;
  target.config.token = std::move(token);
  target.config.save_to(target.source, context.environment);

  std::ostream& out = context.out;
  out << fmt::format("Authenticated as {} on {}\n", display_name(me.login, me.full_name.value_or("")), base_url);
  out << fmt::format("Saved credentials to {}\n", target.source.label());
  if (target.set_default && target.source.kind() == ConfigSource::Kind::instance) {
    out << fmt::format("Set default instance to '{}'\n", target.source.name());
  }
  out.flush();
}

}  // namespace jx::commands::auth::login
