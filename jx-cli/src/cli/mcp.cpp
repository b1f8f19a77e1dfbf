/*
 * Builds the `jx mcp` command tree and turns a parsed command line into the typed records of
 * mcp.hpp. mcp_command assembles the tree from one builder per subcommand; once the parser has
 * checked the words against it, map_mcp walks the matches down the same path and hands the
 * operator groups to their own mappers. Builders and mappers are tied by strings alone: an id such
 * as "bind_addr" or a name such as "rotate" must be spelled alike on both sides. Nothing here
 * opens a database, reads the environment or contacts Hub; an omitted value option travels on as
 * nullopt.
 */
#include "cli/mcp.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::ArgGroup;
using grammar::Command;
using grammar::ValueType;

namespace {

namespace service = commands::mcp::service;
namespace allowlist = commands::mcp::allowlist;
namespace mcp_auth = commands::mcp::auth;
namespace hub = commands::mcp::hub;
namespace secret = commands::mcp::secret;

// Help text only: state_db_option gives the argument neither an environment variable nor a
// default, so the parser applies none of the fallbacks listed here.
constexpr std::string_view k_state_db_help =
    "SQLite URL of the state DB. Defaults to $VEXIL_MCP_DATABASE_URL, then "
    "sqlite://<home>/.local/share/vexil-cli/vexil-mcp.db (the installer default). Edits the file directly, so run "
    "this where the DB lives (host path or `docker exec` into the service container)";

// The --database-url of allowlist, auth and hub: global within its group.
Arg state_db_option() { return Arg::option("database_url").global().help(k_state_db_help); }

Command serve_command() {
  return Command::command("serve", "Start the multi-user HTTP web service (OAuth 2.1 + per-user `/mcp`)")
      .arg(Arg::option("bind_addr").help("host:port to bind. Falls back to $VEXIL_MCP_BIND_ADDR, then 0.0.0.0:8080"))
      .arg(Arg::option("public_base_url")
               .help("Public HTTPS base URL every issued OAuth URL anchors on. Falls back to "
                     "$VEXIL_MCP_PUBLIC_BASE_URL (required if neither is set)"))
      .arg(Arg::option("database_url")
               .help("SQLite URL for persistent state. Falls back to $VEXIL_MCP_DATABASE_URL, then "
                     "sqlite://vexil-mcp.db"));
}

// The stdio transport declares no bind address, public URL or database option, so the parser
// refuses those of `serve` here as unexpected arguments.
Command stdio_command() {
  return Command::command("stdio", "Run the single-identity stdio transport an MCP client launches")
      .arg(Arg::option("base_url").help("YouTrack base URL. Overrides the active instance and $YOUTRACK_BASE_URL"));
}

// The three options marked required() match the plain string fields of InstallArgs. The parser
// collects the missing ones into one error: `install --hub-issuer X` names both the public base
// URL and the client id, with exit status 2. youtrack_base_url stays optional because
// $YOUTRACK_BASE_URL can stand in for it. A scope list is a single value, so its spaces need shell
// quoting, as in the help example. database_url belongs to `install` alone; `uninstall` does not
// accept it.
Command service_command() {
  return Command::group("service", "Manage `jx mcp serve` as a per-user systemd service (Linux)")
      .subcommand(
          Command::command("install",
                           "Write `~/.config/systemd/user/vexil-mcp.service` running `jx mcp serve` over the HTTP "
                           "transport, plus a 0600 env file, and (unless `--no-start`) enable + start it now")
              .long_about("Write `~/.config/systemd/user/vexil-mcp.service` running `jx mcp serve` over the HTTP "
                          "transport, plus a 0600 env file, and (unless `--no-start`) enable + start it now.")
              .arg(Arg::option("public_base_url")
                       .required()
                       .help("Public HTTPS base URL every issued OAuth URL anchors on. Required; baked as "
                             "`VEXIL_MCP_PUBLIC_BASE_URL`"))
              .arg(Arg::option("youtrack_base_url")
                       .help("YouTrack base URL. Required unless `$YOUTRACK_BASE_URL` is already set; baked as "
                             "`YOUTRACK_BASE_URL`"))
              .arg(Arg::option("hub_issuer")
                       .required()
                       .help("Hub OAuth issuer URL. Required; baked as `VEXIL_MCP_HUB_ISSUER`"))
              .arg(Arg::option("hub_client_id")
                       .required()
                       .help("Hub OAuth client id. Required; baked as `VEXIL_MCP_HUB_CLIENT_ID`"))
              .arg(Arg::option("hub_client_secret")
                       .help("Hub OAuth client secret. Optional (omitted for a public client); baked as "
                             "`VEXIL_MCP_HUB_CLIENT_SECRET`"))
              .arg(Arg::option("hub_scope")
                       .help("Hub OAuth scopes to request, space-separated. Baked as `VEXIL_MCP_HUB_SCOPE`; defaults "
                             "to `0-0-0-0-0 offline_access` (Hub identity + refresh), which is rejected unless "
                             "`0-0-0-0-0` is YouTrack's own service on this instance. Pass your instance's YouTrack "
                             "service id, e.g. `--hub-scope \"0-0-0-0-0 <youtrack-service-id> offline_access\"`; run "
                             "`jx mcp hub services` to find it. Without it Hub login works and every per-user "
                             "YouTrack tool call fails with 401, so install rejects it rather than warning"))
              .arg(Arg::option("bind_addr")
                       .help("host:port to bind. Default `0.0.0.0:8080`; baked as `VEXIL_MCP_BIND_ADDR` in the "
                             "unit's `Environment=` line"))
              .arg(Arg::option("database_url")
                       .help("SQLite URL for persistent state. Default "
                             "`sqlite://<home>/.local/share/vexil-cli/vexil-mcp.db`; baked as "
                             "`VEXIL_MCP_DATABASE_URL`"))
              .arg(Arg::option("admin_hub_login")
                       .help("Hub login granted admin access. Optional; baked as `VEXIL_MCP_ADMIN_HUB_LOGIN`"))
              .arg(Arg::flag("no_start").help("Write the unit and reload the daemon, but do not enable/start it")))
      .subcommand(Command::command("uninstall", "Stop, disable, and remove the systemd user service")
                      .arg(Arg::flag("purge").help(
                          "Also delete `mcp.env` from the `vexil-cli` config dir (which follows `$XDG_CONFIG_HOME`, "
                          "defaulting to `~/.config/vexil-cli/`). Left in place by default because it holds the "
                          "generated keys and configured secrets")));
}

// Since the database option is global, `allowlist --database-url U list` and `allowlist list
// --database-url U` both parse. Each entry positional takes one word: in `add a b` the word b is
// left over and is refused as an unexpected argument.
Command allowlist_command() {
  return Command::group("allowlist", "Manage the `jx mcp serve` login allowlist directly in its SQLite state DB")
      .arg(state_db_option())
      .subcommand(Command::command("add", "Add (or refresh) a Hub login / email on the allowlist")
                      .arg(Arg::positional("entry").required().help("Hub login or email to allow")))
      .subcommand(Command::command("list", "List allowlist entries, newest first"))
      .subcommand(Command::command("remove", "Remove a Hub login / email from the allowlist")
                      .arg(Arg::positional("entry").required().help("Hub login or email to remove")));
}

// The final true makes the group required, and the parser refuses two members present together, so
// exactly one of --user and --all gets through. With neither, the error lists the pair as
// alternatives; with both, it says one cannot be used with the other. The members are argument
// ids, and the parser's group check skips an id it does not find at that level, so renaming an
// option means renaming it here too.
ArgGroup target_group() { return ArgGroup{"target", {"user", "all"}, true}; }

// The target group is attached to `reset` itself, because the parser looks up group members among
// the arguments of the command that owns the group. On `auth` it would find neither option.
Command auth_command() {
  return Command::group("auth", "Manage stored Hub credentials directly in the `jx mcp serve` SQLite state DB")
      .arg(state_db_option())
      .subcommand(
          Command::command("reset", "Clear stored Hub tokens, forcing a fresh Hub login on the next sign-in")
              .long_about("Clear stored Hub tokens, forcing a fresh Hub login on the next sign-in.\n\nRequires an "
                          "explicit target: there is no default, because the difference between one user and "
                          "everyone is the difference between one re-login and every user's.")
              .arg(Arg::option("user").help("Hub login of the user to clear (their email or Hub user id also resolves)"))
              .arg(Arg::flag("all").help(
                  "Clear every user's Hub token, e.g. after a Hub client-secret rotation invalidated all of them at "
                  "once"))
              .arg_group(target_group()));
}

// Both subcommands accept the group's database option, but `reauth` alone carries the target
// group, so `hub services` runs without naming a user. Each long_about opens by repeating the
// about sentence, so the long text can be read on its own; keep the two in step when rewording.
Command hub_command() {
  return Command::group("hub", "Manage the `jx mcp serve` grants on the upstream YouTrack Hub")
      .arg(state_db_option())
      .subcommand(Command::command("services", "List the services registered in YouTrack Hub, marking YouTrack's")
                      .long_about("List the services registered in YouTrack Hub, marking YouTrack's.\n\nA Hub service "
                                  "id is what VEXIL_MCP_HUB_SCOPE is made of, and the YouTrack one is the entry that "
                                  "lets per-user tool calls reach YouTrack at all. This prints it rather than leaving "
                                  "the operator to copy it out of a Hub URL, which is the step that produced the "
                                  "scope this command exists to prevent. Needs the service's Hub environment."))
      .subcommand(
          Command::command("reauth", "Force a Hub token refresh, ignoring the stored expiry")
              .long_about("Force a Hub token refresh, ignoring the stored expiry.\n\nThe recovery after rotating "
                          "VEXIL_MCP_HUB_CLIENT_SECRET: the stored tokens Hub invalidated still look live by their "
                          "recorded expiry, so they are re-minted here rather than waiting them out. Needs the "
                          "service's environment (the Hub client settings and the master key).\n\nRequires an "
                          "explicit target: there is no default, because the difference between one user and "
                          "everyone is the difference between one Hub round trip and every user's.")
              .arg(Arg::option("user").help(
                  "Hub login of the user to re-mint (their email or Hub user id also resolves)"))
              .arg(Arg::flag("all").help(
                  "Re-mint every user holding a stored Hub token, e.g. right after a client-secret rotation and "
                  "restart"))
              .arg_group(target_group()));
}

// The `secret` group's grammar; the group's own about text is set by the mcp builder.
Command secret_command() {
  // The empty about is a placeholder that mcp_command replaces through about(); attaching this
  // group elsewhere without that call would leave it undescribed. The shared database option is
  // not used, because `rotate` documents a lookup that starts with the env file. A secret
  // beginning with "-" must be attached, as in `--hub-client-secret=-abc`: as a separate word the
  // parser takes it for an option and reports a missing value.
  return Command::group("secret", "")
      .subcommand(
          Command::command("rotate", "Rotate the Hub client secret and invalidate every credential derived from it")
              .long_about("Rotate the Hub client secret and invalidate every credential derived from it.\n\nThe "
                          "security response to a leaked `VEXIL_MCP_HUB_CLIENT_SECRET`: it installs a new secret in "
                          "YouTrack Hub, patches `mcp.env`, regenerates the session key, deletes every stored Hub "
                          "grant, app-issued token, and in-flight authorization code, and restarts the service. Signs "
                          "out every user, who then signs in to Hub again on their next connection.\n\nTo change the "
                          "value without the security response (no sign-out), edit `mcp.env` and restart the unit "
                          "instead.")
              .arg(Arg::option("hub_client_secret")
                       .help("Use this secret instead of asking YouTrack Hub for a new one. For a secret already "
                             "rotated in Hub's UI, or when the active token lacks Hub admin rights: skips the Hub "
                             "call entirely and applies the value as given"))
              .arg(Arg::option("env_file", ValueType::path)
                       .help("Path to the service's env file. Defaults to `mcp.env` in the `vexil-cli` config dir "
                             "(which follows `$XDG_CONFIG_HOME`), the file `jx mcp service install` wrote"))
              .arg(Arg::option("database_url")
                       .help("SQLite URL of the state DB. Defaults to the env file's VEXIL_MCP_DATABASE_URL, then "
                             "$VEXIL_MCP_DATABASE_URL, then sqlite://<home>/.local/share/vexil-cli/vexil-mcp.db"))
              .arg(Arg::flag("no_restart")
                       .help("Patch the env and purge the credentials, but leave the unit running on the old secret. "
                             "The service keeps using the secret Hub no longer honors until it is restarted by hand"))
              .arg(Arg::flag("yes").help("Skip the confirmation prompt, for non-interactive use")));
}

// Expects the matches of the `service` level and takes the chosen subcommand out of them; the
// options are then read from that inner level.
service::ServiceCommand map_service(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "install") {
    // The initializers are positional and must follow the field order of InstallArgs; swapping two
    // of the same type, such as issuer and client id, would still compile. text() is used for the
    // required options, optional_text() for those that may be absent. The braced temporary is
    // there because make_unique initializes with parentheses, which an aggregate does not accept
    // before C++20.
    auto args = std::make_unique<service::InstallArgs>(service::InstallArgs{
        m.text("public_base_url"), m.optional_text("youtrack_base_url"), m.text("hub_issuer"),
        m.text("hub_client_id"), m.optional_text("hub_client_secret"), m.optional_text("hub_scope"),
        m.optional_text("bind_addr"), m.optional_text("database_url"), m.optional_text("admin_hub_login"),
        m.flag("no_start")});
    return {service::Install{std::move(args)}};
  }
  if (name == "uninstall") {
    // The inner braces build the UninstallArgs held by Uninstall.
    return {service::Uninstall{{m.flag("purge")}}};
  }
  // The parser has already refused names outside the tree, and `help` ends in a help page before
  // matches exist. This is reached when a subcommand is added to the builder without a branch
  // here.
  throw grammar::MappingError::invalid_subcommand(name);
}

// Combines an option of the group with the action of its subcommand, so both levels of matches are
// read.
allowlist::AllowlistCommand map_allowlist(grammar::Matches& matches) {
  // Reading the group level is enough wherever the option was typed, because the parser merges a
  // global and writes the result to each level that lists it. The deepest occurrence wins:
  // `allowlist --database-url A add x --database-url B` yields B here.
  std::optional<std::string> database_url = matches.optional_text("database_url");
  auto [name, m] = matches.take_subcommand();
  if (name == "add") {
    return {std::move(database_url), allowlist::Add{m.text("entry")}};
  }
  if (name == "list") {
    return {std::move(database_url), allowlist::List{}};
  }
  if (name == "remove") {
    return {std::move(database_url), allowlist::Remove{m.text("entry")}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

// The parser has enforced the target group by now, so the two fields of Reset never conflict:
// `reset --user ada` gives {"ada", false} and `reset --all` gives {nullopt, true}.
mcp_auth::AuthCommand map_mcp_auth(grammar::Matches& matches) {
  std::optional<std::string> database_url = matches.optional_text("database_url");
  auto [name, m] = matches.take_subcommand();
  if (name == "reset") {
    return {std::move(database_url), mcp_auth::Reset{m.optional_text("user"), m.flag("all")}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

// Follows map_allowlist: the merged database URL comes from the group level, the target from the
// subcommand.
hub::HubCommand map_hub(grammar::Matches& matches) {
  std::optional<std::string> database_url = matches.optional_text("database_url");
  auto [name, m] = matches.take_subcommand();
  if (name == "services") {
    return {std::move(database_url), hub::Services{}};
  }
  if (name == "reauth") {
    // Same field order as Reset, and the same guarantee that one target, and not both, was given.
    return {std::move(database_url), hub::Reauth{m.optional_text("user"), m.flag("all")}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

// No database URL is read at the group level, since `rotate` declares its own; asking for it there
// would name an argument the `secret` group lacks.
secret::SecretCommand map_secret(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "rotate") {
    // The order is that of RotateArgs, where the two trailing flags could be swapped without a
    // compile error. env_file is declared with ValueType::path, hence optional_path; the parser
    // refuses an empty path before this point.
    return {secret::Rotate{{m.optional_text("hub_client_secret"), m.optional_path("env_file"),
                            m.optional_text("database_url"), m.flag("no_restart"), m.flag("yes")}}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace

// Each subcommand added here needs a branch in map_mcp and an alternative in McpCommands.
grammar::Command mcp_command() {
  return Command::group("mcp", "Run the YouTrack MCP server (web service or stdio transport)")
      .subcommand(serve_command())
      .subcommand(stdio_command())
      .subcommand(service_command())
      .subcommand(allowlist_command())
      .subcommand(auth_command())
      .subcommand(hub_command())
      .subcommand(
          secret_command().about("Rotate the `jx mcp serve` Hub client secret and the credentials derived from it"));
}

// Expects the matches of the `mcp` level itself. The subcommand name selects the variant
// alternative; `serve` and `stdio` are filled in directly, while the five groups pass their inner
// matches on, because those hold one more subcommand to take.
McpCommands map_mcp(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "serve") {
    // The braces nest McpCommands, Serve and McpServeArgs; the values follow the field order of
    // the last.
    return {McpCommands::Serve{
        {m.optional_text("bind_addr"), m.optional_text("public_base_url"), m.optional_text("database_url")}}};
  }
  if (name == "stdio") {
    return {McpCommands::Stdio{{m.optional_text("base_url")}}};
  }
  if (name == "service") {
    return {McpCommands::Service{map_service(m)}};
  }
  if (name == "allowlist") {
    return {McpCommands::Allowlist{map_allowlist(m)}};
  }
  if (name == "auth") {
    return {McpCommands::Auth{map_mcp_auth(m)}};
  }
  if (name == "hub") {
    return {McpCommands::Hub{map_hub(m)}};
  }
  if (name == "secret") {
    return {McpCommands::Secret{map_secret(m)}};
  }
  // A MappingError raised by a group's mapper passes through unchanged, so this one concerns just
  // the names directly under `mcp`.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
