/*
 * Assembles the full `jx` grammar and turns the process arguments into a Cli or an early exit.
 * Arguments are parsed against the tree, the matches are mapped to global options plus one command
 * record, and failures in either step become an Exit holding text, stream and status. `try_parse`
 * does this without side effects on the process, while `parse` wraps it, prints the Exit and ends
 * the process. Each command's own grammar and mapping come from its sibling file and are only
 * joined here.
 */
#include "cli/cli.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "build_info.hpp"
#include "cli/grammar_detail.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

// Options marked global are read from the root matches in from_matches. A new command has to be
// added here, in map_commands and in the Commands variant; leaving out the branch compiles but
// fails when the command is used.
Command Cli::command_tree() {
  return Command::group("jx", "Command-line interface for YouTrack")
      .version(build_info::k_version_text)
      .arg(Arg::option("config", ValueType::path)
               .env("VEXIL_CLI_CONFIG")
               .global()
               .help("Path to a single config file (bypasses the instance store; mostly for tests)"))
      .arg(Arg::option("instance")
               .env("VEXIL_CLI_INSTANCE")
               .global()
               .help("Instance name to use, overriding the default for this command only"))
      .arg(Arg::flag("quiet").short_name('q').global().help("Suppress non-error output (mutations still print errors)"))
      .arg(Arg::flag("dry_run").global().help("Show what a mutation would do without actually sending it"))
      .arg(Arg::count("verbose")
               .short_name('v')
               .global()
               .help("Verbosity: -v = info, -vv = debug, -vvv = trace. `VEXIL_LOG` overrides this"))
      .subcommand(auth_command())
      .subcommand(list_command())
      .subcommand(board_command())
      .subcommand(sprint_command())
      .subcommand(issue_command())
      .subcommand(config_command())
      .subcommand(work_command())
      .subcommand(user_command())
      .subcommand(project_command())
      .subcommand(article_command())
      .subcommand(open_command())
      .subcommand(search_command())
      .subcommand(completions_command())
      .subcommand(version_command())
      .subcommand(mcp_command());
}

namespace {

// Picks the command by name and passes its nested matches to that command's own mapper, whose
// MappingError passes through to the caller.
Commands map_commands(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "auth") {
    return {Commands::Auth{map_auth(m)}};
  }
  if (name == "list") {
    return {Commands::List{map_list(m)}};
  }
  if (name == "board") {
    return {Commands::Board{map_board(m)}};
  }
  if (name == "sprint") {
    return {Commands::Sprint{map_sprint(m)}};
  }
  if (name == "issue") {
    return {Commands::Issue{map_issue(m)}};
  }
  if (name == "config") {
    return {Commands::Config{map_config(m)}};
  }
  if (name == "work") {
    return {Commands::Work{map_work(m)}};
  }
  if (name == "user") {
    return {Commands::User{map_user(m)}};
  }
  if (name == "project") {
    return {Commands::Project{map_project(m)}};
  }
  if (name == "article") {
    return {Commands::Article{map_article(m)}};
  }
  if (name == "open") {
    return {Commands::Open{map_open(m)}};
  }
  if (name == "search") {
    return {Commands::Search{map_search(m)}};
  }
  if (name == "completions") {
    return {Commands::Completions{map_completions(m)}};
  }
  if (name == "version") {
    // `version` also works without a subcommand, so the nested name is looked at first and may be
    // null. Only a recognised name goes to map_version; anything else gives the empty value that
    // stands for the banner.
    const std::string* sub = m.subcommand_name();
    if (sub != nullptr && is_version_subcommand(*sub)) {
      return {Commands::Version{map_version(m)}};
    }
    return {Commands::Version{std::nullopt}};
  }
  if (name == "mcp") {
    return {Commands::Mcp{map_mcp(m)}};
  }
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace

// Fills the global options first, then the command. Throws if the command cannot be mapped, so no
// half-filled Cli is returned.
Cli Cli::from_matches(grammar::Matches& m) {
  Cli cli;
  cli.config = m.optional_path("config");
  cli.instance = m.optional_text("instance");
  cli.quiet = m.flag("quiet");
  cli.dry_run = m.flag("dry_run");
  cli.verbose = m.count("verbose");
  cli.command = map_commands(m);
  return cli;
}

std::variant<Cli, grammar::Exit> Cli::try_parse(const std::vector<std::string>& args,
                                                const grammar::ParseSettings& settings) {
  Command root = command_tree();
  std::variant<grammar::Matches, grammar::Exit> parsed = grammar::parse(root, args, settings);
  // Help, --version and usage errors end here, before any mapping.
  if (auto* exit = std::get_if<grammar::Exit>(&parsed)) {
    return std::move(*exit);
  }
  // Only the mapping is covered: a grammar and mapper that disagree show up as a formatted error
  // result, not as an exception leaving this function.
  try {
    return from_matches(std::get<grammar::Matches>(parsed));
  } catch (const grammar::MappingError& e) {
    // Formatted against a freshly built root, so that it shows the root's usage.
    return grammar::mapping_error_exit(command_tree(), e.what(), settings);
  }
}

Cli Cli::parse(int argc, char** argv) {
  grammar::ParseSettings settings;
  settings.color = grammar::Color::automatic;
  // The program name shown is the last path part: "/usr/bin/jx" gives "jx", and a name without a
  // slash is used whole. An empty part, as in "bin/", or one that is not valid UTF-8 leaves the
  // default of the settings.
  if (argc > 0 && argv[0] != nullptr) {
    std::string_view program = argv[0];
    std::size_t slash = program.rfind('/');
    std::string_view base = slash == std::string_view::npos ? program : program.substr(slash + 1);
    if (!base.empty() && grammar::detail::valid_utf8(base)) {
      settings.program_name = std::string(base);
    }
  }
  std::vector<std::string> args;
  // With argc 0, argc - 1 would be -1 and turn into a huge size, making reserve throw.
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  std::variant<Cli, grammar::Exit> result = try_parse(args, settings);
  if (auto* cli = std::get_if<Cli>(&result)) {
    return std::move(*cli);
  }
  const grammar::Exit& exit = std::get<grammar::Exit>(result);
  // Otherwise writing to a closed pipe would kill the process by signal and lose the decided
  // status. This is set only on the exit path, so a normal return leaves signal handling
  // untouched.
  std::signal(SIGPIPE, SIG_IGN);
  // A failed write (a closed pipe) changes nothing: the status stays as decided.
  std::FILE* stream = exit.to_stderr ? stderr : stdout;
  std::fwrite(exit.text.data(), 1, exit.text.size(), stream);
  std::fflush(stream);
  // Does not return, which is why no Cli is needed after it.
  std::exit(exit.status);
}

}  // namespace jx::cli
