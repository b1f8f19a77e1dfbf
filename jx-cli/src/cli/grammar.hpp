// The command-line grammar layer: a declarative tree of commands and arguments, the parse of the
// process arguments against it, and typed access to the parse result by argument identity.
//
// A group declares its subtree as plain data and maps its parse result into its records; the
// parser itself stays inside this layer's parser.cpp. Example, the `work` group (work.cpp):
//
//   grammar::Command work_command() {
//     using grammar::Arg;
//     using grammar::Command;
//     return Command::group("work", "Manage work items")  // bare `jx work` prints its help (status 2)
//         .subcommand(Command::command("add", "Log a work item")
//                         .arg(Arg::positional("issue_id").required())
//                         .arg(Arg::positional("minutes", grammar::ValueType::u32).required())
//                         .arg(Arg::positional("description").required().multiple())
//                         .arg(Arg::flag("json").help("Emit a JSON envelope ...")))
//         .subcommand(...);
//   }
//
//   WorkCommands map_work(grammar::Matches& matches) {
//     auto [name, m] = matches.take_subcommand();  // MappingError when none was chosen
//     if (name == "add") {
//       // Braced initialisation reads the members in declaration order; the first error ends it.
//       return {WorkCommands::Add{{m.text("issue_id"), m.u32("minutes"), m.texts("description"), m.flag("json")}}};
//     }
//     throw grammar::MappingError::invalid_subcommand(name);
//   }
//
// The root (Cli::command_tree in cli.cpp) adds each group's builder in help order and calls each
// group's mapping from its own; the `issue` group plugs in through cli/issue.hpp.
//
// Conventions the layer applies: an argument's long option is its identity in kebab case and its
// value name the identity in upper snake case unless set; every command gets -h/--help, every
// group a `help` subcommand, the root -V/--version; global arguments (those of the root, and
// `--database-url` of some mcp groups) are accepted at every level below their command, a
// descendant's argument with the same identity taking the global's place (its short letter, when
// a descendant uses it, goes to the descendant's own argument). Values are checked while parsing:
// texts must be UTF-8, paths non-empty, numbers plain decimals in range, choices exact.
//
// Nothing here is thread-affine; the tree is plain data and may be built and read anywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace jx::cli::grammar {

// ---- the tree

enum class ValueType : std::uint8_t {
  text,     // UTF-8 text, may be empty
  path,     // any operating-system bytes, not empty
  boolean,  // exactly "true" or "false"
  u32,      // decimal digits with an optional "+", 0..4294967295
  u64,      // decimal digits with an optional "+", 0..18446744073709551615
  i64,      // decimal digits with an optional sign, in the signed 64-bit range ("--n=-5"; a separate
            //   word "-5" is read as an option)
  choice,   // one of the argument's possible values, matched exactly
};

struct PossibleValue {
  std::string_view name;
  std::string_view help;  // shown in the long help; may be empty
};

class Arg {
 public:
  enum class Kind : std::uint8_t {
    flag,        // no value; true when given; twice at one level is an error
    count,       // no value; counts occurrences (saturating at 255)
    option,      // a value after the option (next word or after "=")
    positional,  // matched by position, in declaration order
  };

  static Arg flag(std::string_view id);
  static Arg count(std::string_view id);
  static Arg option(std::string_view id, ValueType type = ValueType::text);
  static Arg positional(std::string_view id, ValueType type = ValueType::text);

  Arg& short_name(char letter);
  Arg& long_name(std::string_view name);
  Arg& value_name(std::string_view name);
  Arg& help(std::string_view text);
  Arg& required(bool on = true);
  // Positional: takes every further word (one or more when required, else zero or more).
  // Option: may be repeated, each occurrence adding one value.
  // The values of a multiple argument are texts (Matches::texts), in command-line order.
  Arg& multiple(bool on = true);
  // Text parsed like a typed-in value when the argument is absent (and no environment value).
  Arg& default_value(std::string_view text);
  // Read when the argument is absent from the command line; an empty variable counts as unset.
  Arg& env(std::string_view variable);
  Arg& global(bool on = true);
  Arg& hidden(bool on = true);
  // Makes the value type `choice`.
  Arg& choices(std::vector<PossibleValue> values);
  // Rejected together with the argument of identity `id` (either order, either level of a path).
  Arg& conflicts_with(std::string_view id);

  std::string_view get_id() const { return m_id; }
  Kind get_kind() const { return m_kind; }
  ValueType get_type() const { return m_type; }
  char get_short() const { return m_short; }
  const std::string& get_long() const { return m_long; }
  const std::string& get_value_name() const { return m_value_name; }
  std::string_view get_help() const { return m_help; }
  std::string_view get_default() const { return m_default; }
  std::string_view get_env() const { return m_env; }
  bool is_required() const { return m_required; }
  bool is_multiple() const { return m_multiple; }
  bool is_global() const { return m_global; }
  bool is_hidden() const { return m_hidden; }
  bool takes_value() const { return m_kind == Kind::option || m_kind == Kind::positional; }
  const std::vector<PossibleValue>& get_choices() const { return m_choices; }
  const std::vector<std::string_view>& get_conflicts() const { return m_conflicts; }

 private:
  Arg(std::string_view id, Kind kind, ValueType type);

  std::string_view m_id;
  Kind m_kind;
  ValueType m_type;
  char m_short = 0;
  bool m_required = false;
  bool m_multiple = false;
  bool m_global = false;
  bool m_hidden = false;
  std::string m_long;
  std::string m_value_name;
  std::string_view m_help;
  std::string_view m_default;
  std::string_view m_env;
  std::vector<PossibleValue> m_choices;
  std::vector<std::string_view> m_conflicts;
};

// Arguments of which at most one (exclusive) and, when required, at least one must be given.
struct ArgGroup {
  std::string_view id;
  std::vector<std::string_view> members;
  bool required = false;
};

class Command {
 public:
  // A command; give it subcommands and it is a group whose subcommand may be left out.
  static Command command(std::string_view name, std::string_view about);
  // A group that requires a subcommand: bare it prints its help as a usage error.
  static Command group(std::string_view name, std::string_view about);

  Command& about(std::string_view text);
  // Shown instead of the about text at the top of `--help` (and of the `help` subcommand).
  Command& long_about(std::string_view text);
  Command& alias(std::string_view name);  // a visible alias
  Command& version(std::string_view text);  // root only: -V/--version prints "<name> <text>"
  Command& arg(Arg arg);
  Command& arg_group(ArgGroup group);
  Command& subcommand(Command command);
  Command& hidden(bool on = true);

  std::string_view get_name() const { return m_name; }
  std::string_view get_about() const { return m_about; }
  std::string_view get_long_about() const { return m_long_about; }
  std::string_view get_version() const { return m_version; }
  const std::vector<std::string_view>& get_aliases() const { return m_aliases; }
  const std::vector<Arg>& get_args() const { return m_args; }
  const std::vector<ArgGroup>& get_groups() const { return m_groups; }
  const std::vector<Command>& get_subcommands() const { return m_subcommands; }
  bool is_subcommand_required() const { return m_subcommand_required; }
  bool is_hidden() const { return m_hidden; }
  bool has_subcommands() const { return !m_subcommands.empty(); }

  // The direct subcommand called `name` (or one of its aliases), or null.
  const Command* find_subcommand(std::string_view name) const;

 private:
  Command(std::string_view name, std::string_view about, bool subcommand_required);

  std::string_view m_name;
  std::string_view m_about;
  std::string_view m_long_about;
  std::string_view m_version;
  bool m_subcommand_required = false;
  bool m_hidden = false;
  std::vector<std::string_view> m_aliases;
  std::vector<Arg> m_args;
  std::vector<ArgGroup> m_groups;
  std::vector<Command> m_subcommands;
};

// ---- the parse result

// A mapping of a parse result into a record that found the result lacking (a defect of the
// grammar or the mapping; a successful parse of the tree never produces one).
class MappingError : public platform::Error {
 public:
  enum class Kind { missing_subcommand, invalid_subcommand, missing_required_argument };

  static MappingError missing_subcommand();
  static MappingError invalid_subcommand(std::string_view name);
  static MappingError missing_argument(std::string_view id);

  Kind kind() const noexcept { return m_kind; }

 private:
  MappingError(Kind kind, const std::string& message) : Error(message), m_kind(kind) {}
  Kind m_kind;
};

// The values of one command level, keyed by argument identity, and the chosen subcommand.
// Every getter takes the value out (a second take finds it absent). A getter whose type differs
// from the declared one, or an identity the level does not declare, is a program defect: the
// process stops with "Mismatch between definition and access of `<id>`. <detail>".
// A required getter of an absent value throws MappingError (missing_required_argument).
class Matches {
 public:
  struct Choice {
    std::size_t index;  // position among the argument's possible values
  };
  using Value = std::variant<bool, std::uint8_t, std::uint32_t, std::uint64_t, std::int64_t, std::string,
                             std::filesystem::path, std::vector<std::string>, Choice>;
  struct Slot {
    std::string_view id;
    Arg::Kind kind;
    ValueType type;
    bool multiple;
    std::optional<Value> value;
  };

  Matches() = default;
  Matches(std::string name, std::vector<Slot> slots);

  // The name this level was invoked by (its canonical name, not an alias).
  const std::string& name() const { return m_name; }

  // The subcommand chosen below this level, or null.
  const std::string* subcommand_name() const;
  // Takes the chosen subcommand's name and matches; MappingError (missing_subcommand) when none.
  std::pair<std::string, Matches> take_subcommand();
  void set_subcommand(Matches sub);

  std::string text(std::string_view id);
  std::optional<std::string> optional_text(std::string_view id);
  std::vector<std::string> texts(std::string_view id);  // empty when none were given
  std::filesystem::path path(std::string_view id);
  std::optional<std::filesystem::path> optional_path(std::string_view id);
  bool flag(std::string_view id);
  std::uint8_t count(std::string_view id);
  std::uint32_t u32(std::string_view id);
  std::optional<std::uint32_t> optional_u32(std::string_view id);
  std::uint64_t u64(std::string_view id);
  std::optional<std::uint64_t> optional_u64(std::string_view id);
  std::int64_t i64(std::string_view id);
  std::optional<std::int64_t> optional_i64(std::string_view id);
  bool boolean(std::string_view id);
  std::optional<bool> optional_boolean(std::string_view id);
  // Choices come back as the index of the value among the declared possible values, so an enum
  // declared in the same order converts with static_cast.
  std::size_t choice_index(std::string_view id);
  std::optional<std::size_t> optional_choice_index(std::string_view id);
  template <class E>
  E choice(std::string_view id) {
    return static_cast<E>(choice_index(id));
  }
  template <class E>
  std::optional<E> optional_choice(std::string_view id) {
    std::optional<std::size_t> index = optional_choice_index(id);
    return index ? std::optional<E>(static_cast<E>(*index)) : std::nullopt;
  }

  // For the layer and tests: the slot of `id` at this level, or null.
  const Slot* find(std::string_view id) const;
  const std::vector<Slot>& slots() const { return m_slots; }

 private:
  template <class T>
  std::optional<T> take(std::string_view id, Arg::Kind kind_wanted, ValueType type_wanted, bool multiple);

  std::string m_name;
  std::vector<Slot> m_slots;
  std::vector<Matches> m_sub;  // zero or one element (Matches is incomplete inside itself)
};

// ---- parsing

enum class Color { never, always, automatic };

struct ParseSettings {
  // Shown in usage lines: the program name taken from the process's first argument.
  std::string program_name = "jx";
  Color color = Color::never;
};

// The parse did not produce matches: print `text` on the stream and end with `status`.
struct Exit {
  int status = 0;
  bool to_stderr = false;
  std::string text;
};

// Parses `args` (without the program path) against `root`. Help (-h, --help, `help`) and
// --version give an Exit with status 0 on stdout; a usage error or a bare group gives status 2 on
// stderr. Environment fallbacks are read from the process environment.
std::variant<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args,
                                  const ParseSettings& settings);

// The usage error for a mapping failure: "error: <message>", the root's usage and the hint.
Exit mapping_error_exit(const Command& root, std::string_view message, const ParseSettings& settings);

// The help page of the command reached by `path` (names below the root); long_form for --help.
std::string render_help(const Command& root, const std::vector<std::string_view>& path, bool long_form,
                        const ParseSettings& settings);

}  // namespace jx::cli::grammar
