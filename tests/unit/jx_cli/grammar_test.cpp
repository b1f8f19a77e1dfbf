// Command lines of `jx` against the records they parse into, or the exit they end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "cli/cli.hpp"
#include "command_line.hpp"

namespace {

using namespace command_line_test;
using jx::cli::Commands;
using GrammarTest = CommandLineTest;

// Takes the words ready made, for tests whose arguments are awkward to write as one line, such as
// raw bytes or 300 repeated letters. The line-based helpers split first and end in the same
// `try_parse` call with default settings.
std::variant<Cli, Exit> parse(const std::vector<std::string>& args) {
  jx::cli::grammar::ParseSettings settings;
  return Cli::try_parse(args, settings);
}

// Gives the record of the top-level command, or throws if another one was parsed. An exception is
// used because a fatal gtest assertion cannot leave a function that returns a value;
// `expect_parses` turns it into a failure of that row. The reference points into `cli` and is
// valid only as long as that object.
template <class T>
const T& as(const Cli& cli) {
  const T* value = std::get_if<T>(&cli.command.value);
  if (value == nullptr) {
    throw std::runtime_error("another command was parsed");
  }
  return *value;
}

// Does for nested commands what `as` does for the top level: `T` is named by the caller and the
// variant type is deduced. Some rows, such as `config view`, drop the result, because the throw on
// a wrong alternative is the whole check.
template <class T, class V>
const T& alt(const V& variant) {
  const T* value = std::get_if<T>(&variant);
  if (value == nullptr) {
    throw std::runtime_error("another alternative was parsed");
  }
  return *value;
}

// A line that must parse, with a function that inspects the result. The check runs only after a
// successful parse, so it can read the record straight away.
struct Accepted {
  std::string line;
  std::function<void(const Cli&)> check;
};

// Runs the rows independently: an unexpected exit or an exception is recorded as a failure under
// the row's trace, and the loop goes on with the next line. One wrong row therefore does not hide
// the others.
void expect_parses(const std::vector<Accepted>& rows) {
  for (const Accepted& row : rows) {
    SCOPED_TRACE("jx " + row.line);
    std::variant<Cli, Exit> result = parse(words(row.line));
    if (const Exit* exit = std::get_if<Exit>(&result)) {
      ADD_FAILURE() << "exit " << exit->status << ":\n" << exit->text;
      continue;
    }
    // Catches what `as`, `alt` and a plain `std::get` throw when the wrong command was parsed.
    // Without it the exception would end the whole test at the first such row.
    try {
      row.check(std::get<Cli>(result));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

TEST_F(GrammarTest, RootHelpVersionAndBareGroups) {
  // Rows that name no status expect 2 on stderr. Help that was asked for exits with 0 on stdout,
  // but a group called without a subcommand prints its page as an error. It does so only when the
  // group itself got no words: `-q auth` prints the page of `auth`, since `-q` was given to the
  // root, while `--dry-run` alone and `mcp allowlist --database-url ...` get the short message
  // about the missing subcommand.
  expect_exits({
      {"", "Usage: jx [OPTIONS] <COMMAND>", 2, true},
      {"--help", "Command-line interface for YouTrack\n\nUsage: jx [OPTIONS] <COMMAND>", 0, false},
      {"-h", "  completions  Print shell completions for the given shell\n", 0, false},
      {"help", "Usage: jx [OPTIONS] <COMMAND>", 0, false},
      {"help auth login", "Usage: jx auth login [OPTIONS] --base-url <BASE_URL>", 0, false},
      {"auth help login", "Usage: jx auth login [OPTIONS] --base-url <BASE_URL>", 0, false},
      {"help nothing", "unrecognized subcommand 'nothing'", 2, true},
      {"--version", "jx 0.11.0 (f1f3135a6350, built 2026-07-17T01:02:05Z)\n", 0, false},
      {"-V", "jx 0.11.0 (", 0, false},
      {"auth --version", "error: unexpected argument '--version' found\n\nUsage: jx auth [OPTIONS] <COMMAND>\n\n"
                         "For more information, try '--help'.\n"},
      {"--dry-run", "'jx' requires a subcommand but one was not provided"},
      {"auth", "Authenticate against a YouTrack instance\n\nUsage: jx auth [OPTIONS] <COMMAND>"},
      {"-q auth", "Usage: jx auth [OPTIONS] <COMMAND>\n\nCommands:"},
      {"config", "  set   Set a config value (key: url, token, sprint, board)\n"},
      {"sprint", "Manage sprints"},
      {"work", "Manage work items"},
      {"project vcs", "Manage the VCS integration processors configured on a project"},
      {"article", "Manage YouTrack Knowledge Base articles"},
      {"mcp", "Run the YouTrack MCP server"},
      {"mcp secret", "  rotate  Rotate the Hub client secret and invalidate every credential derived from it\n"},
      {"mcp allowlist --database-url sqlite://vexil-mcp.db", "requires a subcommand but one was not provided"},
      {"nothing", "unrecognized subcommand 'nothing'"},
      {"version nothing", "unrecognized subcommand 'nothing'"},
      {"work help add", "Usage: jx work add [OPTIONS] <ISSUE_ID> <MINUTES> <DESCRIPTION>...", 0, false},
  });
  // The bare root's help goes to stderr and is the same page --help prints.
  std::variant<Cli, Exit> bare = parse({});
  std::variant<Cli, Exit> help = parse({"-h"});
  EXPECT_EQ(std::get<Exit>(bare).text, std::get<Exit>(help).text);
}

TEST_F(GrammarTest, HelpShowsLongAboutOnlyWithLongFlag) {
  // The pattern of the first row runs from the one-line description straight to `Usage:`, which
  // proves that no longer text stands between them; the second row finds that text with `--help`.
  // Choices differ in the same way: `-h` lists the values in brackets on the option's line,
  // `--help` gives each value a line with its explanation.
  expect_exits({
      {"mcp auth reset -h", "Clear stored Hub tokens, forcing a fresh Hub login on the next sign-in\n\nUsage:", 0,
       false},
      {"mcp auth reset --help",
       "sign-in.\n\nRequires an explicit target: there is no default, because the difference between one user and "
       "everyone is the difference between one re-login and every user's.\n\nUsage:",
       0, false},
      {"mcp secret rotate --help", "To change the value without the security response (no sign-out), edit "
                                   "`mcp.env` and restart the unit instead.\n\nUsage:",
       0, false},
      {"list -h", "[default: project] [possible values: project, none]", 0, false},
      {"list --help", "- none:    Preserve the server's response order; no grouping", 0, false},
      {"version update --help", "- latest:  The moving `latest` build published on every `main` push", 0, false},
      {"version update -h", "--dry-run              Print what would happen without downloading or replacing", 0,
       false},
      {"issue -h", "Inspect and modify issues", 0, false},
  });
  // Hidden options stay out of the help; -q belongs to --query inside `list`.
  std::string list_help = std::get<Exit>(parse({"list", "--help"})).text;
  // `--all` is missing from the page although `list --all` parses, so a test of the page alone
  // would not show that the option exists.
  EXPECT_EQ(list_help.find("--all"), std::string::npos);
  EXPECT_NE(list_help.find("  -q, --query <QUERY>"), std::string::npos);
  // The blanks before `--quiet` are where a short letter would stand: in `list` the global option
  // keeps only its long name, because `-q` is taken.
  EXPECT_NE(list_help.find("      --quiet"), std::string::npos);
}

TEST_F(GrammarTest, GlobalOptions) {
  // Global options are accepted on either side of the command. `--verbose` is counted over all
  // places and spellings: `-v -v list -v` has two before and one after, and `list --verbose -vv`
  // has one long and two bundled, so both give 3.
  expect_parses({
      {"list", [](const Cli& c) {
         EXPECT_FALSE(c.config);
         EXPECT_FALSE(c.instance);
         EXPECT_FALSE(c.quiet);
         EXPECT_FALSE(c.dry_run);
         EXPECT_EQ(c.verbose, 0);
       }},
      {"-vvv list", [](const Cli& c) { EXPECT_EQ(c.verbose, 3); }},
      {"-v -v list -v", [](const Cli& c) { EXPECT_EQ(c.verbose, 3); }},
      {"list --verbose -vv", [](const Cli& c) { EXPECT_EQ(c.verbose, 3); }},
  });
  // 300 occurrences stop at 255.
  std::vector<std::string> many{"-" + std::string(300, 'v'), "list"};
  // The count saturates rather than wrapping; a wrapped 8-bit counter would show 300 - 256 = 44
  // here.
  EXPECT_EQ(std::get<Cli>(parse(many)).verbose, 255);

  // A flag may be given once before the command and once after it, as in `-q auth list --quiet`;
  // the rows further down refuse it twice on the same side. For an option with a value the later,
  // inner one wins, so `--instance a list --instance b` yields `b`. In `--instance=list list` the
  // first word is a value and only the second selects the command.
  expect_parses({
      {"auth list -q", [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
      {"-q auth list", [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
      {"-q auth list --quiet", [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
      {"work list ABC-1 -q", [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
      {"sprint list --dry-run", [](const Cli& c) { EXPECT_TRUE(c.dry_run); }},
      {"--config /tmp/a.yml --instance work list", [](const Cli& c) {
         EXPECT_EQ(c.config->string(), "/tmp/a.yml");
         EXPECT_EQ(*c.instance, "work");
       }},
      {"--instance=list list", [](const Cli& c) { EXPECT_EQ(*c.instance, "list"); }},
      {"--instance a list --instance b", [](const Cli& c) { EXPECT_EQ(*c.instance, "b"); }},
      {"--instance '' list", [](const Cli& c) { EXPECT_EQ(*c.instance, ""); }},
  });
  // A flag takes no value at all, so even the empty one in `--json=` is refused. `--config`
  // rejects an empty value where `--instance` accepts it as text. A word that begins with a dash
  // is not taken as the value of `--instance`, so `--instance --quiet list` reports a missing
  // value instead of an instance named `--quiet`.
  expect_exits({
      {"-q -q list", "the argument '--quiet' cannot be used multiple times"},
      {"list --dry-run --dry-run", "the argument '--dry-run' cannot be used multiple times"},
      {"--quiet=true list", "unexpected value 'true' for '--quiet' found; no more were expected"},
      {"list --json=", "unexpected value '' for '--json' found"},
      {"--config '' list", "a value is required for '--config <CONFIG>' but none was supplied"},
      {"--instance", "a value is required for '--instance <INSTANCE>' but none was supplied"},
      {"--instance --quiet list", "a value is required for '--instance <INSTANCE>' but none was supplied"},
  });
}

TEST_F(GrammarTest, NonUtf8Values) {
  // --config takes any operating-system path; --instance and every text must be UTF-8.
  std::variant<Cli, Exit> config = parse({"--config", "/tmp/\xff\xfe.yml", "list"});
  ASSERT_TRUE(std::holds_alternative<Cli>(config));
  EXPECT_EQ(std::get<Cli>(config).config->string(), "/tmp/\xff\xfe.yml");
  // Three ways to break UTF-8: a byte that never occurs in it, a two-byte sequence cut after its
  // first byte, and the encoding of a surrogate, which has the right shape but is not allowed.
  // They reach a global option, an option of the command and a positional, so each kind of text
  // argument is covered.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--instance", "\xff", "list"}, {"list", "--sprint", "S\xc3"}, {"search", "a", "\xed\xa0\x80"}}) {
    std::variant<Cli, Exit> result = parse(args);
    ASSERT_TRUE(std::holds_alternative<Exit>(result)) << args[1];
    EXPECT_EQ(std::get<Exit>(result).status, 2);
    EXPECT_NE(std::get<Exit>(result).text.find("invalid UTF-8 was detected"), std::string::npos);
  }
}

TEST_F(GrammarTest, EnvironmentFallbacks) {
  ::setenv("VEXIL_CLI_INSTANCE", "from-env", 1);
  ::setenv("VEXIL_CLI_CONFIG", "/etc/jx.yml", 1);
  // Both values come from the environment when the line does not give them, and an option on the
  // line takes precedence. The variables belong to the whole process, which is why this test needs
  // the fixture to put them back afterwards.
  expect_parses({
      {"list", [](const Cli& c) {
         EXPECT_EQ(*c.instance, "from-env");
         EXPECT_EQ(c.config->string(), "/etc/jx.yml");
       }},
      {"list --instance other", [](const Cli& c) { EXPECT_EQ(*c.instance, "other"); }},
  });
  ::setenv("VEXIL_CLI_INSTANCE", "", 1);  // empty counts as unset
  // This differs from `--instance ''` on the line, which is kept as an empty value.
  expect_parses({{"list", [](const Cli& c) { EXPECT_FALSE(c.instance); }}});
  ::setenv("VEXIL_CLI_INSTANCE", "\xff", 1);
  // A value from the environment passes the same UTF-8 check as a typed one, so a bad variable
  // ends even a line that never mentions the option.
  expect_exits({{"list", "invalid UTF-8 was detected"}});
}

TEST_F(GrammarTest, ListAndSearch) {
  using jx::cli::ListGroupBy;
  expect_parses({
      {"list", [](const Cli& c) {
         const auto& a = as<Commands::List>(c).args;
         // These members are optionals, so the test is for absence and not for a zero or an empty
         // text. A row below relies on the difference: `--top=0` is present and holds 0.
         EXPECT_FALSE(a.sprint || a.assignee || a.issue_type || a.query || a.top || a.skip);
         EXPECT_FALSE(a.all || a.include_resolved || a.custom_fields || a.json);
         // Grouping is never absent: without the option the record already holds the default.
         EXPECT_EQ(a.group_by, ListGroupBy::project);
       }},
      {"list -q X", [](const Cli& c) {
         // The meaning of `-q` depends on where it stands. After `list` it is the query and takes
         // the next word; in the following row, before `list`, it is still the global quiet flag
         // and takes nothing.
         EXPECT_EQ(*as<Commands::List>(c).args.query, "X");
         EXPECT_FALSE(c.quiet);
       }},
      {"-q list", [](const Cli& c) {
         EXPECT_TRUE(c.quiet);
         EXPECT_FALSE(as<Commands::List>(c).args.query);
       }},
      {"list --quiet -qX", [](const Cli& c) {
         // The long `--quiet` keeps its meaning inside `list`, so both options can be given
         // together.
         EXPECT_TRUE(c.quiet);
         EXPECT_EQ(*as<Commands::List>(c).args.query, "X");
       }},
      // A value attached to its short option is a value even when it begins with "-".
      {"list -q-x", [](const Cli& c) { EXPECT_EQ(*as<Commands::List>(c).args.query, "-x"); }},
      {"list -vvq X", [](const Cli& c) {
         // In a bundle each letter is read in turn: two `v` raise the count to 2, then `q` needs a
         // value and, with nothing left in the bundle, takes the next word.
         EXPECT_EQ(c.verbose, 2);
         EXPECT_EQ(*as<Commands::List>(c).args.query, "X");
       }},
      {"list -s Y -a me -t Task --top=0 --skip 10 --group-by none --json --custom-fields --include-resolved",
       [](const Cli& c) {
         // Every option is used once here, with mixed spellings, so an option mapped to the wrong
         // member would show up as a swapped value.
         const auto& a = as<Commands::List>(c).args;
         EXPECT_EQ(*a.sprint, "Y");
         EXPECT_EQ(*a.assignee, "me");
         EXPECT_EQ(*a.issue_type, "Task");
         EXPECT_EQ(*a.top, 0u);
         EXPECT_EQ(*a.skip, 10u);
         EXPECT_EQ(a.group_by, ListGroupBy::none);
         EXPECT_TRUE(a.json && a.custom_fields && a.include_resolved);
       }},
      {"list --all", [](const Cli& c) { EXPECT_TRUE(as<Commands::List>(c).args.all); }},
      {"list --top 4294967295 --skip +7", [](const Cli& c) {
         // 4294967295 is the largest value of an unsigned 32-bit number and must still fit. A
         // leading plus sign is allowed and dropped.
         EXPECT_EQ(*as<Commands::List>(c).args.top, 4294967295u);
         EXPECT_EQ(*as<Commands::List>(c).args.skip, 7u);
       }},
      {"search login timeout error", [](const Cli& c) {
         const auto& a = as<Commands::Search>(c).args;
         // The words stay separate in the record and keep their order; the grammar does not join
         // them.
         EXPECT_EQ(a.query, (std::vector<std::string>{"login", "timeout", "error"}));
         EXPECT_FALSE(a.top);
       }},
      {"search list", [](const Cli& c) {
         // Once `search` is chosen, a command's name is an ordinary word.
         EXPECT_EQ(as<Commands::Search>(c).args.query, std::vector<std::string>{"list"});
       }},
      {"search a --top 3 b --json", [](const Cli& c) {
         const auto& a = as<Commands::Search>(c).args;
         // An option may stand between the words: 3 belongs to `--top`, and `a` and `b` are still
         // gathered into one query.
         EXPECT_EQ(a.query, (std::vector<std::string>{"a", "b"}));
         EXPECT_EQ(*a.top, 3u);
         EXPECT_TRUE(a.json);
       }},
  });
  // A query excludes the single filters, and `--all` excludes paging. A number has to fit 32 bits:
  // 4294967296 is one too many, and -1 is refused as a bad value whether attached or separate.
  // Hexadecimal, exponents and blanks are not read as numbers, and an empty word has a message of
  // its own. In `-vz` the `v` is known, so only `-z` is named as unexpected.
  expect_exits({
      {"list -q X -s Y", "the argument '--sprint <SPRINT>' cannot be used with '--query <QUERY>'"},
      {"list --type T --query X", "cannot be used with"},
      {"list --all --skip 10", "cannot be used with"},
      {"list --top -1", "invalid value '-1' for '--top <TOP>'"},
      {"list --top=-1", "invalid value '-1' for '--top <TOP>': -1 is not in 0..=4294967295"},
      {"list --top 4294967296", "invalid value '4294967296' for '--top <TOP>'"},
      {"list --top 0x10", "invalid value '0x10' for '--top <TOP>': invalid digit found in string"},
      {"list --top 1e3", "invalid digit found in string"},
      {"list --top ' 5'", "invalid digit found in string"},
      {"list --top ''", "cannot parse integer from empty string"},
      {"list --group-by Project", "invalid value 'Project' for '--group-by <GROUP_BY>'\n  [possible values: project, "
                                  "none]"},
      {"list -q", "a value is required for '--query <QUERY>' but none was supplied"},
      {"list -q -s X", "a value is required for '--query <QUERY>' but none was supplied"},
      {"list --json --json", "the argument '--json' cannot be used multiple times"},
      {"list extra", "unexpected argument 'extra' found\n\nUsage: jx list [OPTIONS]"},
      // Unknown words are quoted as they were typed.
      {"list --bogus=x", "unexpected argument '--bogus=x' found\n"},
      {"list -vz", "unexpected argument '-z' found\n"},
      {"search", "the following required arguments were not provided:\n  <QUERY>..."},
      {"search --top 3", "<QUERY>..."},
  });
  // After "--" every word is a value, even one spelled like an option or a command.
  expect_parses({
      {"search -- --top 3 -q", [](const Cli& c) {
         // The separator itself does not become a word of the query: three words follow it and
         // three are stored, while the options they resemble stay unset.
         const auto& a = as<Commands::Search>(c).args;
         EXPECT_EQ(a.query, (std::vector<std::string>{"--top", "3", "-q"}));
         EXPECT_FALSE(a.top);
         EXPECT_FALSE(c.quiet);
       }},
      {"search --top 3 -- list", [](const Cli& c) {
         EXPECT_EQ(as<Commands::Search>(c).args.query, std::vector<std::string>{"list"});
       }},
  });
  // A request for help beats errors found earlier on the line: `--top x` alone would be an invalid
  // number with status 2, but followed by `-h` it prints the page with status 0. After `help`, the
  // separator changes nothing, and `list` is still looked up as a command.
  expect_exits({
      // Help is printed whatever stray words came before it ...
      {"list --bogus extra --help", "Usage: jx list [OPTIONS]", 0, false},
      {"list --top x -h", "Usage: jx list [OPTIONS]", 0, false},
      // ... but not when it stands where a value is due, or after "--".
      {"list --query --help", "a value is required for '--query <QUERY>' but none was supplied"},
      {"list -- -h", "unexpected argument '-h' found"},
      {"help -- list", "Usage: jx list [OPTIONS]", 0, false},
  });
}

TEST_F(GrammarTest, AuthConfigBoardUserOpen) {
  // Commands with subcommands are stored in two steps: `as` picks the outer record, whose
  // `commands.value` is itself a variant from which `alt` picks the inner one. Commands without
  // subcommands, such as `open`, keep their arguments directly in the outer record.
  expect_parses({
      {"auth login --base-url https://yt.example", [](const Cli& c) {
         EXPECT_EQ(alt<jx::cli::AuthCommands::Login>(as<Commands::Auth>(c).commands.value).args.base_url,
                   "https://yt.example");
       }},
      {"auth logout", [](const Cli& c) {
         const auto& a = alt<jx::cli::AuthCommands::Logout>(as<Commands::Auth>(c).commands.value).args;
         // The name may be left out, and the record then says so. It is not filled in from the
         // global `--instance`, which is a separate member of `Cli`.
         EXPECT_FALSE(a.name);
         EXPECT_FALSE(a.force);
       }},
      {"auth logout --force work", [](const Cli& c) {
         const auto& a = alt<jx::cli::AuthCommands::Logout>(as<Commands::Auth>(c).commands.value).args;
         EXPECT_EQ(*a.name, "work");
         EXPECT_TRUE(a.force);
       }},
      {"auth logout work --force", [](const Cli& c) {
         EXPECT_EQ(*alt<jx::cli::AuthCommands::Logout>(as<Commands::Auth>(c).commands.value).args.name, "work");
       }},
      {"auth use list", [](const Cli& c) {
         // `list` names a command elsewhere, but here it fills the positional of `auth use`.
         EXPECT_EQ(alt<jx::cli::AuthCommands::Use>(as<Commands::Auth>(c).commands.value).args.name, "list");
       }},
      {"auth verify --json", [](const Cli& c) {
         EXPECT_TRUE(alt<jx::cli::AuthCommands::Verify>(as<Commands::Auth>(c).commands.value).args.json);
       }},
      {"config set board 'Main Board'", [](const Cli& c) {
         const auto& a = alt<jx::cli::ConfigCommands::Set>(as<Commands::Config>(c).commands.value).args;
         EXPECT_EQ(a.key, "board");
         EXPECT_EQ(a.value, "Main Board");
       }},
      {"config set board -- -legacy", [](const Cli& c) {
         // The separator is what makes this value possible: without it the same word is read as an
         // unknown option, as the refused rows show. `++`, in the next row, needs no separator
         // because only a dash is special.
         EXPECT_EQ(alt<jx::cli::ConfigCommands::Set>(as<Commands::Config>(c).commands.value).args.value, "-legacy");
       }},
      {"config set board ++", [](const Cli& c) {
         EXPECT_EQ(alt<jx::cli::ConfigCommands::Set>(as<Commands::Config>(c).commands.value).args.value, "++");
       }},
      {"config view", [](const Cli& c) { alt<jx::cli::ConfigCommands::View>(as<Commands::Config>(c).commands.value); }},
      {"config show", [](const Cli& c) { alt<jx::cli::ConfigCommands::Show>(as<Commands::Config>(c).commands.value); }},
      {"board list --json", [](const Cli& c) {
         EXPECT_TRUE(alt<jx::cli::BoardCommands::List>(as<Commands::Board>(c).commands.value).args.json);
       }},
      {"user me", [](const Cli& c) { alt<jx::cli::UserCommands::Me>(as<Commands::User>(c).commands.value); }},
      {"user list", [](const Cli& c) {
         const auto& a = alt<jx::cli::UserCommands::List>(as<Commands::User>(c).commands.value).args;
         // Here the limit is a plain number with a default of 50, unlike the optional `top` of
         // `list` and `search`, so the record cannot tell whether the user typed it.
         EXPECT_EQ(a.top, 50u);
         EXPECT_FALSE(a.query);
       }},
      {"user list --top 5 --query ann -q", [](const Cli& c) {
         const auto& a = alt<jx::cli::UserCommands::List>(as<Commands::User>(c).commands.value).args;
         EXPECT_EQ(a.top, 5u);
         EXPECT_EQ(*a.query, "ann");
         // `user list` has no short form for its query, so a trailing `-q` is still the global
         // quiet flag and takes no value.
         EXPECT_TRUE(c.quiet);
       }},
      {"user show ann --json", [](const Cli& c) {
         EXPECT_EQ(alt<jx::cli::UserCommands::Show>(as<Commands::User>(c).commands.value).args.login, "ann");
       }},
      {"open --browser ABC-12", [](const Cli& c) {
         EXPECT_EQ(as<Commands::Open>(c).args.issue_id, "ABC-12");
         EXPECT_TRUE(as<Commands::Open>(c).args.browser);
       }},
  });
  // A missing argument is named in the message as it appears in the usage text, with angle
  // brackets. A surplus word is refused rather than joined to the last argument, so names with
  // blanks must be quoted.
  expect_exits({
      {"auth login", "the following required arguments were not provided:\n  --base-url <BASE_URL>"},
      {"auth use", "<NAME>"},
      {"auth use a b", "unexpected argument 'b' found"},
      {"auth verify --json --json", "cannot be used multiple times"},
      {"config set token", "the following required arguments were not provided:\n  <VALUE>"},
      {"config set board -legacy", "unexpected argument '-legacy' found"},
      {"user show", "<LOGIN>"},
      {"open", "<ISSUE_ID>"},
  });
}

TEST_F(GrammarTest, SprintAndWork) {
  using jx::cli::SprintCommands;
  using jx::cli::WorkCommands;
  expect_parses({
      {"sprint update 'Sprint 7'", [](const Cli& c) {
         const auto& a = alt<SprintCommands::Update>(as<Commands::Sprint>(c).commands.value).args;
         EXPECT_EQ(a.sprint, "Sprint 7");
         // A sprint update with nothing to change is accepted by the grammar; the four optional
         // members simply stay unset.
         EXPECT_FALSE(a.board || a.name || a.start || a.finish);
       }},
      {"sprint create --name S --board=Main --start 2026-01-05", [](const Cli& c) {
         const auto& a = alt<SprintCommands::Create>(as<Commands::Sprint>(c).commands.value).args;
         EXPECT_EQ(a.name, "S");
         EXPECT_EQ(*a.board, "Main");
         EXPECT_EQ(*a.start, "2026-01-05");
       }},
      {"work add ABC-1 30 fixed the build", [](const Cli& c) {
         const auto& a = alt<WorkCommands::Add>(as<Commands::Work>(c).commands.value).args;
         EXPECT_EQ(a.issue_id, "ABC-1");
         EXPECT_EQ(a.minutes, 30u);
         // The last positional gathers the rest of the line: `ABC-1` and `30` fill the first two,
         // and the three remaining words become the description.
         EXPECT_EQ(a.description, (std::vector<std::string>{"fixed", "the", "build"}));
       }},
      {"work add ABC-1 0 x", [](const Cli& c) {
         EXPECT_EQ(alt<WorkCommands::Add>(as<Commands::Work>(c).commands.value).args.minutes, 0u);
       }},
      {"work add ABC-1 30 --json fixed it", [](const Cli& c) {
         const auto& a = alt<WorkCommands::Add>(as<Commands::Work>(c).commands.value).args;
         EXPECT_TRUE(a.json);
         // An option is recognised even after the description could have begun, so `--json` does
         // not end up in the text.
         EXPECT_EQ(a.description, (std::vector<std::string>{"fixed", "it"}));
       }},
      {"work add ABC-1 30 ''", [](const Cli& c) {
         // A quoted empty word counts as one description word. That differs from giving none,
         // which the refused rows report as a missing argument.
         EXPECT_EQ(alt<WorkCommands::Add>(as<Commands::Work>(c).commands.value).args.description,
                   std::vector<std::string>{""});
       }},
      {"work delete -y ABC-1 123-4", [](const Cli& c) {
         const auto& a = alt<WorkCommands::Delete>(as<Commands::Work>(c).commands.value).args;
         EXPECT_TRUE(a.yes);
         EXPECT_EQ(a.work_id, "123-4");
       }},
      {"work check", [](const Cli& c) {
         EXPECT_FALSE(alt<WorkCommands::Check>(as<Commands::Work>(c).commands.value).args.date);
       }},
      {"work check --date 2026-02-30", [](const Cli& c) {
         // February has no 30th day, yet the line parses: the date is kept as typed text, and the
         // grammar does not check the calendar.
         EXPECT_EQ(*alt<WorkCommands::Check>(as<Commands::Work>(c).commands.value).args.date, "2026-02-30");
       }},
      {"--quiet work list ABC-1", [](const Cli& c) { EXPECT_TRUE(c.quiet); }},
  });
  // A minute count that begins with a dash is read as an unknown option, so `-5` gives another
  // message than `1.5` or 4294967296, which reach the number check and fail there. `--name --json`
  // shows that an option's name is not swallowed as the value that is due.
  expect_exits({
      {"work add ABC-1 30", "<DESCRIPTION>..."},
      {"work add ABC-1 4294967296 x", "invalid value '4294967296' for '<MINUTES>'"},
      {"work add ABC-1 1.5 x", "invalid value '1.5' for '<MINUTES>'"},
      {"work add ABC-1 -5 x", "unexpected argument '-5' found"},
      {"work delete ABC-1 123-4 -y -y", "cannot be used multiple times"},
      {"work delete ABC-1 123-4 5", "unexpected argument '5' found"},
      {"work list ABC-1 ABC-2", "unexpected argument 'ABC-2' found"},
      {"sprint create --start 2026-01-05", "--name <NAME>"},
      {"sprint create --name", "a value is required for '--name <NAME>' but none was supplied"},
      {"sprint create --name --json", "a value is required for '--name <NAME>' but none was supplied"},
      {"sprint update", "<SPRINT>"},
      {"sprint list --json=yes", "unexpected value 'yes' for '--json' found"},
  });
}

TEST_F(GrammarTest, ProjectArticleVersionCompletions) {
  using jx::cli::ArticleCommands;
  using jx::cli::ProjectCommands;
  using jx::cli::ProjectVcsCommands;
  using jx::cli::VersionCommands;
  expect_parses({
      {"project states ABC", [](const Cli& c) {
         EXPECT_EQ(alt<ProjectCommands::States>(as<Commands::Project>(c).commands.value).args.short_name, "ABC");
       }},
      {"project vcs list ABC", [](const Cli& c) {
         // The `vcs` commands lie one level deeper, so the record is opened in three steps: the
         // project command, then its `vcs` alternative, then the action within it.
         const auto& vcs = alt<ProjectCommands::Vcs>(as<Commands::Project>(c).commands.value).commands;
         const auto& a = alt<ProjectVcsCommands::List>(vcs.value).args;
         EXPECT_FALSE(a.enabled_only || a.json);
       }},
      {"project vcs add ABC --server https://git --path o/r --branch-spec +:refs/heads/*", [](const Cli& c) {
         const auto& vcs = alt<ProjectCommands::Vcs>(as<Commands::Project>(c).commands.value).commands;
         const auto& a = alt<ProjectVcsCommands::Add>(vcs.value).args;
         EXPECT_EQ(a.path, "o/r");
         // The helper `words` splits only at blanks and quotes, so the star arrives unexpanded, as
         // it would from a quoted shell argument.
         EXPECT_EQ(*a.branch_spec, "+:refs/heads/*");
         EXPECT_FALSE(a.disabled);
       }},
      {"project vcs update ABC 12 --enabled false", [](const Cli& c) {
         const auto& vcs = alt<ProjectCommands::Vcs>(as<Commands::Project>(c).commands.value).commands;
         const auto& a = alt<ProjectVcsCommands::Update>(vcs.value).args;
         // This asserts that a value is present, not that it is true; the next line reads the
         // value itself. The assertion is a fatal one, so an empty optional is not dereferenced.
         ASSERT_TRUE(a.enabled);
         EXPECT_FALSE(*a.enabled);
         EXPECT_EQ(a.id, "12");
       }},
      {"project vcs update ABC 12", [](const Cli& c) {
         const auto& vcs = alt<ProjectCommands::Vcs>(as<Commands::Project>(c).commands.value).commands;
         // Leaving the option out must stay distinct from `--enabled false`, otherwise an update
         // that does not mention it could not be told from one that disables the processor.
         EXPECT_FALSE(alt<ProjectVcsCommands::Update>(vcs.value).args.enabled);
       }},
      {"article list -q 'release notes'", [](const Cli& c) {
         // `article list` takes over `-q` for its query just as `list` does. In the next row the
         // flag stands between `article` and `list`, where the inner command has not begun, so it
         // still means quiet.
         EXPECT_EQ(*alt<ArticleCommands::List>(as<Commands::Article>(c).commands.value).args.query, "release notes");
         EXPECT_FALSE(c.quiet);
       }},
      {"article -q list", [](const Cli& c) {
         EXPECT_TRUE(c.quiet);
         EXPECT_FALSE(alt<ArticleCommands::List>(as<Commands::Article>(c).commands.value).args.query);
       }},
      {"article list --top 0", [](const Cli& c) {
         EXPECT_EQ(*alt<ArticleCommands::List>(as<Commands::Article>(c).commands.value).args.top, 0u);
       }},
      {"article pull ABC-A-12 --out notes/a.md", [](const Cli& c) {
         const auto& a = alt<ArticleCommands::Pull>(as<Commands::Article>(c).commands.value).args;
         EXPECT_EQ(a.out->string(), "notes/a.md");
         EXPECT_FALSE(a.overwrite);
       }},
      {"article push notes.md --ignore-stale --json", [](const Cli& c) {
         const auto& a = alt<ArticleCommands::Push>(as<Commands::Article>(c).commands.value).args;
         EXPECT_TRUE(a.ignore_stale && a.json);
       }},
      {"article create notes.md --parent ABC-A-1", [](const Cli& c) {
         const auto& a = alt<ArticleCommands::Create>(as<Commands::Article>(c).commands.value).args;
         EXPECT_EQ(*a.parent, "ABC-A-1");
         // The record keeps a parent without a project or a summary; the grammar does not demand
         // either of them.
         EXPECT_FALSE(a.project || a.summary);
       }},
      {"article delete ABC-A-12 -y", [](const Cli& c) {
         EXPECT_TRUE(alt<ArticleCommands::Delete>(as<Commands::Article>(c).commands.value).args.yes);
       }},
      {"version", [](const Cli& c) { EXPECT_FALSE(as<Commands::Version>(c).commands); }},
      {"version show", [](const Cli& c) { alt<VersionCommands::Show>(as<Commands::Version>(c).commands->value); }},
      {"version update", [](const Cli& c) {
         // The subcommand of `version` is optional, which is why it is reached with `->`.
         // `version` alone parses and leaves it empty, where other groups called bare end with an
         // exit.
         const auto& a = alt<VersionCommands::Update>(as<Commands::Version>(c).commands->value).args;
         EXPECT_FALSE(a.url || a.train || a.dry_run || a.force);
         EXPECT_FALSE(c.dry_run);
       }},
      {"version update --dry-run", [](const Cli& c) {
         // `--dry-run` is both a global option and a member of the update record, and both must be
         // set. The next rows move the flag before `version` and between the two words: wherever
         // it stands, the update record has to see it, or code that reads only that record would
         // carry out a real update.
         EXPECT_TRUE(alt<VersionCommands::Update>(as<Commands::Version>(c).commands->value).args.dry_run);
         EXPECT_TRUE(c.dry_run);
       }},
      {"--dry-run version update", [](const Cli& c) {
         EXPECT_TRUE(alt<VersionCommands::Update>(as<Commands::Version>(c).commands->value).args.dry_run);
         EXPECT_TRUE(c.dry_run);
       }},
      {"version --dry-run update", [](const Cli& c) {
         EXPECT_TRUE(alt<VersionCommands::Update>(as<Commands::Version>(c).commands->value).args.dry_run);
       }},
      {"version update --train latest --force", [](const Cli& c) {
         const auto& a = alt<VersionCommands::Update>(as<Commands::Version>(c).commands->value).args;
         // The text is turned into an enumerator during parsing. The match is by exact case, so
         // `Latest` is refused below with the list of valid names.
         EXPECT_EQ(*a.train, jx::cli::Train::latest);
         EXPECT_TRUE(a.force);
       }},
      {"completions zsh", [](const Cli& c) {
         EXPECT_EQ(as<Commands::Completions>(c).args.shell, jx::cli::Shell::zsh);
       }},
  });
  // Options are not shared between similar commands: `--yes`, `--json` and `--force` exist on some
  // of them and are unknown here. The boolean of `--enabled` takes only the two listed words, so
  // `yes` fails. 5000000000 is above 4294967295 and does not fit the article limit.
  expect_exits({
      {"project vcs add ABC --server s", "--path <PATH>"},
      {"project vcs update ABC 12 --enabled yes", "[possible values: true, false]"},
      {"project vcs delete ABC 12 --yes", "unexpected argument '--yes' found"},
      {"article list -q", "a value is required for '--query <QUERY>'"},
      {"article list --top 5000000000", "invalid value"},
      {"article pull ABC-A-12 --json", "unexpected argument '--json' found"},
      {"article pull ABC-A-12 --out ''", "a value is required for '--out <OUT>'"},
      {"article push --force notes.md", "unexpected argument '--force' found"},
      {"article push", "<FILE>"},
      {"article delete ABC-A-12 --json", "unexpected argument '--json' found"},
      {"version update --dry-run --dry-run", "cannot be used multiple times"},
      {"version update --train Latest", "[possible values: release, latest]"},
      {"version check --force", "unexpected argument '--force' found"},
      {"completions", "<SHELL>"},
      {"completions tcsh", "[possible values: bash, elvish, fish, powershell, zsh]"},
      {"completions PowerShell", "invalid value 'PowerShell'"},
  });
}

TEST_F(GrammarTest, Mcp) {
  namespace ops = jx::commands::mcp;
  using jx::cli::McpCommands;
  // The leaf records here come from the namespace of the mcp commands and sit in a variant called
  // `action`, read with plain `std::get`. A wrong alternative makes it throw
  // `std::bad_variant_access`, which `expect_parses` catches like the exceptions of `as` and
  // `alt`.
  expect_parses({
      {"mcp serve", [](const Cli& c) {
         const auto& a = alt<McpCommands::Serve>(as<Commands::Mcp>(c).commands.value).args;
         EXPECT_FALSE(a.bind_addr || a.public_base_url || a.database_url);
       }},
      {"mcp stdio --base-url ''", [](const Cli& c) {
         // An empty URL is kept as a present value, so code that uses it has to tell it from an
         // option that was not given.
         EXPECT_EQ(*alt<McpCommands::Stdio>(as<Commands::Mcp>(c).commands.value).args.base_url, "");
       }},
      {"mcp auth reset --all", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Auth>(as<Commands::Mcp>(c).commands.value).command;
         const auto& reset = std::get<ops::auth::Reset>(cmd.action);
         // Of the two ways to name a target only the one given is set; the refused rows below
         // cover neither and both.
         EXPECT_TRUE(reset.all);
         EXPECT_FALSE(reset.user);
       }},
      {"mcp hub reauth --user admin", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Hub>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_EQ(*std::get<ops::hub::Reauth>(cmd.action).user, "admin");
       }},
      {"mcp allowlist --database-url sqlite://vexil-mcp.db add admin", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Allowlist>(as<Commands::Mcp>(c).commands.value).command;
         // The database option belongs to `allowlist` and is stored in its record, not in that of
         // `add`. The next row gives it after `add` and must find it in the same member.
         EXPECT_EQ(*cmd.database_url, "sqlite://vexil-mcp.db");
         EXPECT_EQ(std::get<ops::allowlist::Add>(cmd.action).entry, "admin");
       }},
      {"mcp allowlist add admin --database-url sqlite://vexil-mcp.db", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Allowlist>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_EQ(*cmd.database_url, "sqlite://vexil-mcp.db");
       }},
      {"mcp allowlist list", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Allowlist>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_FALSE(cmd.database_url);
         // The result is dropped on purpose: `std::get` throws if another action was parsed.
         std::get<ops::allowlist::List>(cmd.action);
       }},
      {"mcp allowlist add ''", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Allowlist>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_EQ(std::get<ops::allowlist::Add>(cmd.action).entry, "");
       }},
      {"mcp hub services --database-url sqlite://x.db", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Hub>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_EQ(*cmd.database_url, "sqlite://x.db");
         std::get<ops::hub::Services>(cmd.action);
       }},
      {"mcp service install --public-base-url https://p --hub-issuer https://h --hub-client-id id", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Service>(as<Commands::Mcp>(c).commands.value).command;
         // The arguments are reached through one more dereference here than for the other actions.
         // The reference is bound to the object behind it, so it lives as long as the parsed
         // `Cli`.
         const auto& install = *std::get<ops::service::Install>(cmd.action).args;
         EXPECT_EQ(install.public_base_url, "https://p");
         EXPECT_EQ(install.hub_client_id, "id");
         EXPECT_FALSE(install.youtrack_base_url || install.hub_scope || install.database_url);
         EXPECT_FALSE(install.no_start);
       }},
      {"mcp service uninstall", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Service>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_FALSE(std::get<ops::service::Uninstall>(cmd.action).args.purge);
       }},
      {"mcp secret rotate --yes --no-restart --env-file /srv/mcp.env", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Secret>(as<Commands::Mcp>(c).commands.value).command;
         const auto& a = std::get<ops::secret::Rotate>(cmd.action).args;
         EXPECT_TRUE(a.yes && a.no_restart);
         EXPECT_EQ(a.env_file->string(), "/srv/mcp.env");
         // An absent secret and an empty one are different states: here the member is unset, while
         // the next row passes `''` and finds an empty text.
         EXPECT_FALSE(a.database_url || a.hub_client_secret);
       }},
      {"mcp secret rotate --hub-client-secret ''", [](const Cli& c) {
         const auto& cmd = alt<McpCommands::Secret>(as<Commands::Mcp>(c).commands.value).command;
         EXPECT_EQ(*std::get<ops::secret::Rotate>(cmd.action).args.hub_client_secret, "");
       }},
  });
  // `--user` and `--all` form a group of which exactly one must be given. With neither, the
  // message names the group as one argument; with both, it reports a conflict. Several missing
  // options are listed together in one message, as the install row shows, so the user need not
  // find them one at a time.
  expect_exits({
      {"mcp auth reset", "the following required arguments were not provided:\n  <--user <USER>|--all>"},
      {"mcp auth reset --user admin --all", "the argument '--user <USER>' cannot be used with '--all'"},
      {"mcp hub reauth", "<--user <USER>|--all>"},
      {"mcp allowlist list admin", "unexpected argument 'admin' found"},
      {"mcp hub services --all", "unexpected argument '--all' found"},
      {"mcp service install --hub-issuer h",
       "the following required arguments were not provided:\n  --public-base-url <PUBLIC_BASE_URL>\n  "
       "--hub-client-id <HUB_CLIENT_ID>"},
      {"mcp service uninstall --purge --purge", "cannot be used multiple times"},
      {"mcp serve --bind-addr", "a value is required for '--bind-addr <BIND_ADDR>'"},
      {"mcp secret rotate -y", "unexpected argument '-y' found"},
      {"mcp secret rotate --env-file ''", "a value is required for '--env-file <ENV_FILE>'"},
      {"mcp service", "Manage `jx mcp serve` as a per-user systemd service (Linux)"},
  });
}

// Every leaf command, given only what it requires, parses and maps: a mapping that reads an
// identity its command does not declare, or under another type, stops the process right here.
void visit_leaves(const jx::cli::grammar::Command& command, std::vector<std::string> path,
                  std::vector<std::vector<std::string>>& out) {
  using jx::cli::grammar::Arg;
  using jx::cli::grammar::ValueType;
  // Walks the command tree depth first and adds one line per leaf. A command that has subcommands
  // is never a line of its own, even if it could run alone like `version`; only its children are
  // added.
  if (command.has_subcommands()) {
    for (const auto& sub : command.get_subcommands()) {
      // Each child extends its own copy of the path, so the name of one sibling does not leak into
      // the line of the next.
      std::vector<std::string> next = path;
      next.emplace_back(sub.get_name());
      visit_leaves(sub, next, out);
    }
    return;
  }
  // Picks a word that the type's own check accepts: 1 fits every integer type, and a choice takes
  // its first listed name, so it needs at least one. Text and the remaining types get `x`. A new
  // type with stricter rules would need a case of its own here.
  auto sample = [](const Arg& arg) -> std::string {
    switch (arg.get_type()) {
      case ValueType::u32:
      case ValueType::u64:
      case ValueType::i64:
        return "1";
      case ValueType::boolean:
        return "true";
      case ValueType::choice:
        return std::string(arg.get_choices().front().name);
      default:
        return "x";
    }
  };
  std::vector<std::string> argv = path;
  std::vector<std::string_view> first_members;
  // A required group is satisfied by one member, so only its first is noted. Giving all of them
  // would fail for a group whose members exclude each other, such as the target of `mcp auth
  // reset`.
  for (const auto& group : command.get_groups()) {
    if (group.required) {
      first_members.push_back(group.members.front());
    }
  }
  for (const Arg& arg : command.get_args()) {
    // Optional arguments are left out on purpose: the shortest valid line also shows that the
    // mapping copes with every optional value being absent.
    bool wanted = arg.is_required() ||
                  std::find(first_members.begin(), first_members.end(), arg.get_id()) != first_members.end();
    if (!wanted) {
      continue;
    }
    // Options are written with their long name, while positionals are bare words. Those are
    // matched by position, so they rely on `get_args` returning them in the order in which they
    // are expected.
    if (arg.get_kind() != Arg::Kind::positional) {
      argv.push_back("--" + arg.get_long());
    }
    // A flag ends after its name; giving it a sample word would add a stray positional to the
    // line.
    if (arg.takes_value()) {
      argv.push_back(sample(arg));
    }
  }
  out.push_back(argv);
}

TEST_F(GrammarTest, EveryCommandParsesIntoItsRecord) {
  std::vector<std::vector<std::string>> lines;
  visit_leaves(Cli::command_tree(), {}, lines);
  // Guards the loop below against passing on an empty or badly shortened list. The bound is a
  // minimum, so adding commands does not break it.
  EXPECT_GT(lines.size(), 60u);
  for (const auto& line : lines) {
    std::string shown;
    for (const auto& word : line) {
      shown += word + " ";
    }
    SCOPED_TRACE("jx " + shown);
    std::variant<Cli, Exit> result = parse(line);
    // Only success is checked here, because the sample values mean nothing; the tests above check
    // where each value ends up.
    if (const Exit* exit = std::get_if<Exit>(&result)) {
      ADD_FAILURE() << exit->text;
    }
  }
}

TEST_F(GrammarTest, MappingErrorsShowTheRootUsage) {
  jx::cli::grammar::ParseSettings settings;
  // A mapping error arises after the words were accepted, while the record is filled, so it is
  // shown with the root's usage and not that of a command. The exception's text has no prefix:
  // `error: `, the usage and the hint are added when the exit is built, as the expected text
  // shows.
  Exit exit = jx::cli::grammar::mapping_error_exit(
      Cli::command_tree(), jx::cli::grammar::MappingError::missing_argument("issue_id").what(), settings);
  EXPECT_EQ(exit.status, 2);
  EXPECT_TRUE(exit.to_stderr);
  EXPECT_EQ(exit.text,
            "error: the following required argument was not provided: issue_id\n\nUsage: jx [OPTIONS] <COMMAND>\n\n"
            "For more information, try '--help'.\n");
  EXPECT_STREQ(jx::cli::grammar::MappingError::missing_subcommand().what(),
               "a subcommand is required but one was not provided");
  EXPECT_STREQ(jx::cli::grammar::MappingError::invalid_subcommand("x").what(), "the subcommand 'x' wasn't recognized");
}

TEST_F(GrammarTest, MatchesAreTakenOnceAndByDeclaredType) {
  using jx::cli::grammar::Arg;
  using jx::cli::grammar::Command;
  using jx::cli::grammar::Matches;
  using jx::cli::grammar::ValueType;
  // A small tree with one argument per case: an unsigned number with a default, a signed number
  // and a plain text. It tests the matches directly, without the records of `jx` in between.
  Command root = Command::group("t", "").subcommand(Command::command("go", "")
                                                        .arg(Arg::option("n", ValueType::u64).default_value("100"))
                                                        .arg(Arg::option("d", ValueType::i64))
                                                        .arg(Arg::option("word")));
  jx::cli::grammar::ParseSettings settings;
  // The negative number is attached with `=`; as a separate word it would be refused, as a later
  // check shows.
  auto parsed = jx::cli::grammar::parse(root, {"go", "--d=-5"}, settings);
  ASSERT_TRUE(std::holds_alternative<Matches>(parsed));
  // The name and the matches of the subcommand are taken out together, and the arguments of `go`
  // are then read from its own matches, not from the root's.
  auto [name, go] = std::get<Matches>(parsed).take_subcommand();
  EXPECT_EQ(name, "go");
  // The line never mentions `--n`, so 100 comes from the declared default and is read like a typed
  // value.
  EXPECT_EQ(go.u64("n"), 100u);
  EXPECT_EQ(go.i64("d"), -5);
  EXPECT_FALSE(go.optional_text("word"));
  // Reading a value removes it, so a second read finds nothing and throws, even for an argument
  // with a default.
  EXPECT_THROW(go.u64("n"), jx::cli::grammar::MappingError);  // already taken
  // Asking for the wrong type, or for a name that was not declared, is a programming error and
  // ends the process instead of throwing. The type is compared before the value is looked for: `n`
  // was already taken, yet the message is about the mismatch. `EXPECT_DEATH` runs the statement in
  // a child process, so the test itself goes on.
  EXPECT_DEATH(go.text("n"), "Mismatch between definition and access of `n`");
  EXPECT_DEATH(go.flag("nope"), "Mismatch between definition and access of `nope`. Unknown argument");

  // This is the smallest signed 64-bit number. It has no positive counterpart, so a parser that
  // read the digits first and negated them afterwards would overflow. One less, further down, must
  // be reported as too small.
  auto negative = jx::cli::grammar::parse(root, {"go", "--d=-9223372036854775808"}, settings);
  ASSERT_TRUE(std::holds_alternative<Matches>(negative));
  // `d` is signed, but that alone does not let a separate word with a dash be its value: it is
  // taken for an unknown option.
  auto separate = jx::cli::grammar::parse(root, {"go", "--d", "-5"}, settings);
  EXPECT_NE(std::get<Exit>(separate).text.find("unexpected argument '-5' found"), std::string::npos);
  auto too_small = jx::cli::grammar::parse(root, {"go", "--d=-9223372036854775809"}, settings);
  ASSERT_TRUE(std::holds_alternative<Exit>(too_small));
  EXPECT_NE(std::get<Exit>(too_small).text.find("number too small to fit in target type"), std::string::npos);
  // This is 2 to the power of 64, one more than the largest unsigned 64-bit number, so it must be
  // reported and not wrap round to 0.
  auto huge = jx::cli::grammar::parse(root, {"go", "--n", "18446744073709551616"}, settings);
  EXPECT_NE(std::get<Exit>(huge).text.find("number too large to fit in target type"), std::string::npos);
}

TEST_F(GrammarTest, ColourOnlyWhenAsked) {
  jx::cli::grammar::ParseSettings settings;
  // The other tests leave this setting alone and compare plain text, so they would fail if escape
  // sequences appeared by default.
  settings.color = jx::cli::grammar::Color::always;
  auto result = Cli::try_parse({"list", "--top", "x"}, settings);
  const std::string& text = std::get<Exit>(result).text;
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  // The reset sequence stands before the blank, which means that the colour covers the word and
  // its colon but not the message after it.
  EXPECT_EQ(text.rfind("\x1b[1;31merror:\x1b[0m ", 0), 0u) << text;
  EXPECT_NE(text.find("\x1b[1;36mUsage:\x1b[0m"), std::string::npos);
}

}  // namespace
