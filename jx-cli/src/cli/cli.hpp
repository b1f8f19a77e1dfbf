// The parsed command line of `jx`: the global options and the chosen command with its record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/article.hpp"
#include "cli/auth.hpp"
#include "cli/board.hpp"
#include "cli/completions.hpp"
#include "cli/config.hpp"
#include "cli/grammar.hpp"
#include "cli/issue.hpp"
#include "cli/list.hpp"
#include "cli/mcp.hpp"
#include "cli/open.hpp"
#include "cli/project.hpp"
#include "cli/sprint.hpp"
#include "cli/user.hpp"
#include "cli/version.hpp"
#include "cli/work.hpp"

namespace jx::cli {

// The top-level command, one alternative per command in help order.
struct Commands {
  struct Auth {
    AuthCommands commands;
  };
  struct List {
    ListArgs args;
  };
  struct Board {
    BoardCommands commands;
  };
  struct Sprint {
    SprintCommands commands;
  };
  struct Issue {
    IssueCommands commands;
  };
  struct Config {
    ConfigCommands commands;
  };
  struct Work {
    WorkCommands commands;
  };
  struct User {
    UserCommands commands;
  };
  struct Project {
    ProjectCommands commands;
  };
  struct Article {
    ArticleCommands commands;
  };
  struct Open {
    OpenArgs args;
  };
  struct Search {
    SearchArgs args;
  };
  struct Completions {
    CompletionsArgs args;
  };
  struct Version {
    std::optional<VersionCommands> commands;  // absent: `jx version` alone, which shows the banner
  };
  struct Mcp {
    McpCommands commands;
  };
  std::variant<Auth, List, Board, Sprint, Issue, Config, Work, User, Project, Article, Open, Search, Completions,
               Version, Mcp>
      value;
};

struct Cli {
  std::optional<std::filesystem::path> config;  // --config, else VEXIL_CLI_CONFIG
  std::optional<std::string> instance;          // --instance, else VEXIL_CLI_INSTANCE
  bool quiet = false;
  bool dry_run = false;
  std::uint8_t verbose = 0;  // occurrences of -v, at most 255
  Commands command;

  // The complete command tree of `jx`.
  static grammar::Command command_tree();

  // Parses the process arguments (argv[0] is the program path). Help and --version end the
  // process with status 0 (stdout), usage errors with status 2 (stderr); only a complete Cli
  // returns. Call once, before logging is set up.
  static Cli parse(int argc, char** argv);

  // The same without ending the process: the Cli, or what parse would print and exit with.
  // `args` excludes the program path.
  static std::variant<Cli, grammar::Exit> try_parse(const std::vector<std::string>& args,
                                                    const grammar::ParseSettings& settings);

  // The Cli of a parse result; throws grammar::MappingError.
  static Cli from_matches(grammar::Matches& matches);
};

}  // namespace jx::cli
