// `jx mcp secret rotate`: a new Hub client secret for the service, and an end to everything
// obtained with the old one.
//
// Nothing may be lost half way. Everything that can be checked locally is checked first (the env
// file, the new secret, the state database), and the new env file is written to its temporary
// file before Hub is asked to change the secret, so a full disk or a read-only directory stops
// the command while Hub still holds the old secret. The rename comes after Hub agreed, then the
// purge, which is one transaction.
#include <iostream>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/mcp/mcp.hpp"
#include "commands/mcp/operator.hpp"
#include "commands/plain_http.hpp"
#include "platform/atomic_file.hpp"
#include "platform/error.hpp"
#include "platform/file_read.hpp"
#include "platform/http_client.hpp"
#include "platform/log.hpp"
#include "platform/percent.hpp"
#include "platform/text.hpp"
#include "vexil_mcp/db/statements.hpp"
#include "vexil_mcp/db/url.hpp"
#include "vexil_mcp/web/oauth_hub.hpp"

namespace jx::commands::mcp::secret {
namespace {

using platform::log::Level;

// The two keys that a rotation rewrites; `summary` names the same two.
constexpr std::string_view k_secret_key = "VEXIL_MCP_HUB_CLIENT_SECRET";
constexpr std::string_view k_session_key = "VEXIL_MCP_SESSION_KEY";

// Wraps errors from obtaining the secret and from asking Hub to change it. The suggested command
// repeats --yes only if the operator gave it, so the re-run prompts or stays silent as this run
// did.
std::string could_not_rotate_message(bool yes) {
  return fmt::format(
      "could not rotate the Hub client secret via YouTrack Hub; nothing was changed. Rotate it in YouTrack Hub "
      "yourself, then re-run: jx mcp secret rotate --hub-client-secret <value>{}",
      yes ? " --yes" : "");
}

// The env file's value of `key`, else the environment's.
std::optional<std::string> env_setting(std::string_view text, const char* key) {
  if (std::optional<std::string> value = service::existing_value(text, key)) {
    return value;
  }
  return non_empty_variable(vexil_config::process_environment(), key);
}

std::filesystem::path resolve_env_path(const std::optional<std::filesystem::path>& env_file) {
  return env_file ? *env_file : service::default_env_path();
}

// Takes the first non-empty answer from the flag, then the env file, then `resolve_state_db_url`,
// which looks at the environment and ends at the default path. The env file precedes the
// environment because the running service gets its settings from that file.
std::string resolve_database_url(const RotateArgs& args, std::string_view text) {
  if (args.database_url && !args.database_url->empty()) {
    return *args.database_url;
  }
  if (std::optional<std::string> url = service::existing_value(text, "VEXIL_MCP_DATABASE_URL")) {
    return *url;
  }
  return resolve_state_db_url(std::nullopt);
}

bool confirm(const std::filesystem::path& path) {
  std::cout << fmt::format(
      "Rotate the Hub client secret in {}? This signs out every user and each must sign in to YouTrack Hub again. "
      "[y/N] ",
      path.string());
  std::cout.flush();
  std::string answer;
  // End of input is not an error: with nothing typed the answer stays empty and counts as no. Only
  // a read that fails for another reason throws. A "y" without a newline is still accepted.
  if (!std::getline(std::cin, answer) && !std::cin.eof()) {
    throw platform::MessageError("read confirmation from stdin");
  }
  // Case and surrounding blanks are ignored, so " YES " confirms; anything but "y" or "yes"
  // declines.
  const std::string word = platform::text::ascii_lower(platform::text::trim(answer));
  return word == "y" || word == "yes";
}

// A line of the env file with a control character in it cannot be what install wrote; patching
// around it could move it into a value, so the file is refused as it stands.
void check_env_text(const std::filesystem::path& path, std::string_view text) {
  // Counted from 1, as editors do, because the number goes into the error message.
  std::size_t line_number = 1;
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (control_character(line)) {
      throw platform::MessageError(fmt::format(
          "{} has a control character on line {}; fix the file, then re-run (nothing was changed)", path.string(),
          line_number));
    }
    ++line_number;
  }
}

// S34: purging must hit the service's database, so a URL naming a file that does not exist is a
// mistake, not an empty database.
vexil_mcp::db::Pool open_existing_database(const std::string& url, const std::filesystem::path& env_path) {
  // Parsed here only to learn which file the URL means; the pool itself is opened from the URL.
  const vexil_mcp::db::ConnectTarget target =
      platform::with_context(fmt::format("invalid SQLite URL: {}", url), [&] { return vexil_mcp::db::parse_url(url); });
  std::error_code error;
  // An in-memory target has no file to look for. The `error` overload returns false when the check
  // itself fails, so a path that cannot be examined is refused as well instead of throwing a
  // filesystem error.
  if (!target.in_memory && !std::filesystem::exists(target.path, error)) {
    throw platform::MessageError(fmt::format(
        "no state database at {} (from {}); nothing was changed. Pass --database-url or set "
        "VEXIL_MCP_DATABASE_URL in {} to the database of the running service",
        target.path.string(), url, env_path.string()));
  }
  return vexil_mcp::db::open(url);
}

// What `obtain_secret` passes to `rotate_with`. `issuer`, `client_id` and `token` are set exactly
// when `generated` is true, so they may be dereferenced only then.
struct Source {
  std::optional<std::string> issuer;
  std::optional<std::string> client_id;
  std::optional<platform::SecretString> token;
  platform::SecretString secret;
  bool generated = false;
};

// The new secret: the operator's, or a generated one together with what setting it in Hub needs.
Source obtain_secret(const RotateArgs& args, std::string_view text, const Selection& selection) {
  Source source;
  // An empty --hub-client-secret counts as not given and leads to a generated secret. One made
  // only of blanks gets through here and is refused in `rotate_with`.
  if (args.hub_client_secret && !args.hub_client_secret->empty()) {
    source.secret = platform::SecretString(*args.hub_client_secret);
    return source;
  }
  source.issuer = env_setting(text, "VEXIL_MCP_HUB_ISSUER");
  if (!source.issuer) {
    throw platform::MessageError("no VEXIL_MCP_HUB_ISSUER in the env file or the environment");
  }
  source.client_id = env_setting(text, "VEXIL_MCP_HUB_CLIENT_ID");
  if (!source.client_id) {
    throw platform::MessageError("no VEXIL_MCP_HUB_CLIENT_ID in the env file or the environment");
  }
  // Only the token is used, but `resolve_credentials` looks for the base URL first, so a missing
  // base URL is reported from here too.
  source.token = resolve_credentials(std::nullopt, selection).token;
  source.secret = service::generate_key();
  source.generated = true;
  return source;
}

// Runs last, after the purge and any restart have returned, so its past tense holds. It counts
// each purged Hub grant as one signed-out user.
void summary(const std::filesystem::path& path, const std::string& url, const vexil_mcp::db::PurgeCounts& counts,
             bool restarted) {
  std::string out = "Rotated the Hub client secret.\n";
  out += fmt::format("  {}: {} and {} replaced; every other key kept its value.\n", path.string(), k_secret_key,
                     k_session_key);
  out += fmt::format("  {}: purged {}, {}, {}, {}.\n", url, plural(counts.hub_tokens, "Hub grant"),
                     plural(counts.access_tokens, "access token"), plural(counts.refresh_tokens, "refresh token"),
                     plural(counts.authorization_codes, "authorization code"));
  if (counts.hub_tokens == 0) {
    out += "  No users held a Hub grant; none were signed out.\n";
  } else if (counts.hub_tokens == 1) {
    out += "  Signed out 1 user. They must sign in to YouTrack Hub again on their next connection.\n";
  } else {
    out += fmt::format(
        "  Signed out {} users. Each must sign in to YouTrack Hub again on their next connection.\n",
        counts.hub_tokens);
  }
  out += restarted ? fmt::format("  Restarted {}.\n", k_unit_name)
                   : fmt::format("  Not restarted (--no-restart). The service still holds the old secret until you "
                                 "run: systemctl --user restart {}\n",
                                 k_unit_name);
  std::cout << out;
}

// Goes from checks that change nothing to steps that cannot be taken back: obtain and check the
// secret, build the new text, open the database, write the temporary file, ask Hub, rename, purge,
// restart. Moving a step that can fail below the Hub call would break the promise in the earlier
// messages that nothing was changed.
void rotate_with(const std::filesystem::path& path, std::string_view text, const RotateArgs& args,
                 const Selection& selection) {
  Source source;
  try {
    source = obtain_secret(args, text, selection);
  } catch (...) {
    std::throw_with_nested(platform::MessageError(could_not_rotate_message(args.yes)));
  }
  // Trimming serves only this test; the secret is stored exactly as given.
  if (platform::text::trim(source.secret.reveal()).empty()) {
    throw platform::MessageError("the new Hub client secret is empty; nothing was changed");
  }
  // A line break inside the secret would end its line in the env file and turn the rest into a
  // line of its own.
  if (control_character(source.secret.reveal())) {
    throw platform::MessageError("the new Hub client secret contains a control character; nothing was changed");
  }
  // The session key is replaced with every rotation, also when the operator supplied the client
  // secret.
  const platform::SecretString session_key = service::generate_key();
  const platform::SecretString new_text(
      patch_env(text, {{std::string(k_secret_key), std::string(source.secret.reveal())},
                       {std::string(k_session_key), std::string(session_key.reveal())}}));

  const std::string url = resolve_database_url(args, text);
  // Opened before the env file or Hub is touched, so a wrong database URL ends the command early;
  // the pool is used only for the purge further down.
  const vexil_mcp::db::Pool pool = open_existing_database(url, path);

  // A bare file name such as "mcp.env" has no parent path, so the current directory stands in for
  // it.
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const std::string name = path.has_filename() ? path.filename().string() : std::string("mcp.env");
  // An optional lets the constructor run inside the `try`, which gives its failure a message of
  // its own, while the object lives on until `commit`.
  std::optional<platform::AtomicFile> file;
  try {
    file.emplace(directory / name, 0600);
  } catch (...) {
    std::throw_with_nested(
        platform::MessageError(fmt::format("failed to open {}", (directory / ("." + name + ".tmp")).string())));
  }
  platform::with_context(fmt::format("failed to write {}", file->temporary_path().string()),
                         [&] { file->write(new_text.reveal()); });

  // A secret supplied by the operator is not sent to Hub; for that case the messages ask that it
  // be set there first.
  if (source.generated) {
    try {
      rotate_service_secret(*source.issuer, *source.client_id, *source.token, source.secret);
    } catch (...) {
      std::throw_with_nested(platform::MessageError(could_not_rotate_message(args.yes)));
    }
  }
  try {
    file->commit();
  } catch (...) {
    // By now Hub has accepted a generated secret that exists only in this process, so the message
    // must send the operator back to Hub. With a supplied secret Hub was not contacted, and the
    // plain message is enough.
    const std::string message =
        source.generated
            ? fmt::format("failed to replace {}; YouTrack Hub already holds a new secret that could not be saved, "
                          "so set one in YouTrack Hub yourself and re-run: jx mcp secret rotate "
                          "--hub-client-secret <value>",
                          path.string())
            : fmt::format("failed to replace {}", path.string());
    std::throw_with_nested(platform::MessageError(message));
  }

  // Comes after the rename, so a failed replacement leaves the stored grants and tokens in place.
  const vexil_mcp::db::PurgeCounts counts = vexil_mcp::db::purge_derived_credentials(pool);
  if (!args.no_restart) {
    // The service gets its settings from the env file when it starts, so it needs a restart to
    // pick up the new secret and session key.
    systemctl({"restart", std::string(k_unit_name)});
  }
  summary(path, url, counts, !args.no_restart);
}

}  // namespace

// Copies the text line by line, swapping in the new value wherever a key is assigned. Updating B
// to 3 and C to 4 in "A=1\nB=2" gives "A=1\nB=3\nC=4\n". A key assigned twice is replaced on both
// lines, so no old value stays behind. Comments, blank lines and other keys keep their text,
// though "\r\n" endings become "\n".
std::string patch_env(std::string_view text, const std::vector<std::pair<std::string, std::string>>& updates) {
  std::string out;
  out.reserve(text.size() + 128);
  std::vector<bool> seen(updates.size(), false);
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    const std::string_view body = platform::text::trim_start(line);
    bool replaced = false;
    for (std::size_t i = 0; i < updates.size() && !replaced; ++i) {
      const std::string& key = updates[i].first;
      // The longer-than test keeps `body[key.size()]` in range, and the "=" test keeps a key from
      // matching a longer name: "VEXIL_MCP_SESSION_KEY_OLD=x" is left alone. `existing_value`
      // matches in the same way, so both agree on which lines assign a key.
      if (body.size() > key.size() && body.starts_with(key) && body[key.size()] == '=') {
        out += key;
        out += '=';
        out += updates[i].second;
        seen[i] = true;
        replaced = true;
      }
    }
    if (!replaced) {
      out += line;
    }
    out += '\n';
  }
  // Adds the keys that no line assigned, for instance a client secret that was not given at
  // install.
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (!seen[i]) {
      out += updates[i].first;
      out += '=';
      out += updates[i].second;
      out += '\n';
    }
  }
  return out;
}

std::string plural(std::uint64_t count, std::string_view word) {
  return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

// Posts the new secret to the service's record with the operator's bearer token and accepts any
// 2xx status. Anything else is logged with the status and service id, then thrown with Hub's
// trimmed reply; neither log line contains the secret or the token.
void rotate_service_secret(std::string_view issuer, std::string_view client_id, const platform::SecretString& token,
                           const platform::SecretString& secret) {
  using vexil_mcp::web::oauth_hub::join;
  platform::http::Request request;
  request.method = platform::http::Method::post;
  // The client id is percent-encoded because it becomes part of the URL's path.
  request.url = join(join(issuer, "api/rest/services"), platform::percent_encode(client_id)) + "?fields=id,secret";
  request.headers = {{"Authorization", fmt::format("Bearer {}", token.reveal())},
                     {"Accept", "application/json"},
                     {"Content-Type", "application/json"}};
  request.body = nlohmann::json{{"secret", std::string(secret.reveal())}}.dump();
  platform::http::Options options = http_options(Transfer::small);
  // The request carries both the token and the new secret, so it must not be repeated to an
  // address that a redirect names. A 3xx answer therefore counts as a refusal.
  options.redirects = platform::http::Redirects::none;
  const platform::http::Client client(options);
  const platform::http::Response response =
      platform::with_context("requesting the Hub service-secret rotation", [&] { return client.send(request); });
  // The body and the Authorization header are plain strings holding the secret and the token, so
  // they are wiped once the response is in. `headers[0]` relies on Authorization staying first in
  // the list above.
  platform::wipe_string(*request.body);
  platform::wipe_string(request.headers[0].value);
  if (response.status >= 200 && response.status <= 299) {
    LOG(Level::info, "vexil_mcp::web::oauth_hub", "rotated the Hub client secret", field("service_id", client_id));
    return;
  }
  LOG(Level::warn, "vexil_mcp::web::oauth_hub", "Hub service-secret rotation failed", field("status", response.status),
      field("service_id", client_id));
  throw platform::MessageError(fmt::format("YouTrack Hub refused to rotate the client secret of service {} ({}): {}",
                                           client_id, status_text(response.status),
                                           platform::text::trim(response.body)));
}

// The file is read and checked before the question is asked, so the operator is not asked to
// confirm a rotation that an unreadable or damaged env file would stop. Declining returns
// normally, with nothing changed.
void rotate(const RotateArgs& args, const Selection& selection) {
  const std::filesystem::path path = resolve_env_path(args.env_file);
  const std::string text = platform::with_context(
      fmt::format("cannot read {}; run `jx mcp service install` first, or pass --env-file", path.string()), [&] {
        std::string contents = platform::read_regular_file(path);
        if (const auto offset = platform::text::invalid_utf8_offset(contents)) {
          throw platform::MessageError(fmt::format("stream did not contain valid UTF-8 (byte {})", *offset));
        }
        return contents;
      });
  check_env_text(path, text);
  if (!args.yes && !confirm(path)) {
    std::cout << "Aborted.\n";
    return;
  }
  rotate_with(path, text, args, selection);
}

void run(const SecretCommand& command, const Selection& selection) {
  rotate(std::get<Rotate>(command.action).args, selection);
}

}  // namespace jx::commands::mcp::secret
