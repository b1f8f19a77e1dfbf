// The parse of the process arguments: the only file that includes CLI11 (~13 s to compile).
//
// CLI11 splits the words into options, values, positionals and subcommands. Everything it does
// differently from what the command line promises is done here, around it:
// - The CLI11 tree is built lazily along the path actually parsed (a whole tree of ~160 commands
//   costs ~6 ms; one path well under 1 ms): a command's options and empty child commands are added
//   when the parser enters it.
// - Before parsing, a value attached with "=" and every word after "--" are marked (a leading
//   \x01 byte, removed again), so that a flag given a value, or an option followed by another
//   option instead of its value, can be told apart from `--name=-x`.
// - Global options are declared again on every level below their command, so that "given twice
//   at one level" stays detectable; their values are merged along the path afterwards.
// - Values, requirements, exclusions, duplicates and a missing subcommand are checked here with
//   our own messages; CLI11 only records the words.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <limits>
#include <set>

#include "cli/grammar_detail.hpp"

namespace jx::cli::grammar {

namespace {

using detail::Level;
using detail::VisibleArg;

constexpr char k_mark = '\x01';

struct Node {
  const Command* command = nullptr;
  Node* parent = nullptr;
  CLI::App* app = nullptr;
  bool is_help = false;  // the implicit `help` subcommand of the parent group
  bool populated = false;
  Level level;
  std::vector<CLI::Option*> options;  // parallel to level.args
  CLI::Option* help_words = nullptr;  // the words of a `help` subcommand
  std::vector<Node*> children;
};

struct HelpRequested {
  Node* node;
  bool long_form;
};
struct VersionRequested {};
// A usage error found while CLI11 is still parsing.
struct UsageFailure {
  Node* node;
  std::string message;
};

// The values one level of the path received on the command line, parallel to level.args.
struct Given {
  std::size_t occurrences = 0;
  std::optional<Matches::Value> value;
};

bool is_negative_number(std::string_view word) {
  return word.size() > 1 && word[0] == '-' &&
         std::all_of(word.begin() + 1, word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_unsigned(ValueType type) { return type == ValueType::u32 || type == ValueType::u64; }

// Rust-style integer reading: an optional sign, then decimal digits only.
std::optional<std::string> parse_integer(std::string_view text, ValueType type, Matches::Value& out) {
  if (text.empty()) {
    return "cannot parse integer from empty string";
  }
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "invalid digit found in string";
  }
  // Magnitude with saturation at 2^64-1 (enough to tell every overflow).
  std::uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + d;
  }
  switch (type) {
    case ValueType::u32:
      if (negative && magnitude != 0) {
        return std::string(text) + " is not in 0..=4294967295";
      }
      if (overflow || magnitude > std::numeric_limits<std::uint32_t>::max()) {
        return overflow ? "number too large to fit in target type" : std::string(text) + " is not in 0..=4294967295";
      }
      out = static_cast<std::uint32_t>(magnitude);
      return std::nullopt;
    case ValueType::u64:
      if (negative) {
        return "invalid digit found in string";
      }
      if (overflow) {
        return "number too large to fit in target type";
      }
      out = magnitude;
      return std::nullopt;
    case ValueType::i64: {
      constexpr std::uint64_t k_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      if (!negative && (overflow || magnitude > k_max)) {
        return "number too large to fit in target type";
      }
      if (negative && (overflow || magnitude > k_max + 1)) {
        return "number too small to fit in target type";
      }
      out = negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
      return std::nullopt;
    }
    default:
      return "not a number";
  }
}

// Colour when asked for, or, automatically, when the stream is a terminal and NO_COLOR is unset.
detail::Style style_for(const ParseSettings& settings, bool to_stderr) {
  switch (settings.color) {
    case Color::never:
      return detail::Style{false};
    case Color::always:
      return detail::Style{true};
    case Color::automatic: {
      const char* no_color = std::getenv("NO_COLOR");
      const char* term = std::getenv("TERM");
      bool on = ::isatty(to_stderr ? 2 : 1) != 0 && (no_color == nullptr || *no_color == '\0') &&
                (term == nullptr || std::string_view(term) != "dumb");
      return detail::Style{on};
    }
  }
  return detail::Style{false};
}

class Parser {
 public:
  Parser(const Command& root, const ParseSettings& settings) : m_root(root), m_settings(settings) {}

  std::variant<Matches, Exit> run(const std::vector<std::string>& args);

 private:
  detail::Style style(bool to_stderr) const;
  std::vector<Level> levels_of(const Node* node) const;
  Exit usage_error(const Node* node, const std::string& message) const;
  Exit help_exit(const Node* node, bool long_form, bool to_stderr, int status) const;
  Node* add_node(Node* parent, CLI::App* app, const Command* command, bool is_help);
  void populate(Node& node);
  std::optional<std::string> convert(const VisibleArg& v, const std::string& raw, Matches::Value& out) const;
  std::optional<Exit> check_level(Node& node, std::vector<Given>& given) const;
  std::optional<Exit> fallback(const Node& node, const VisibleArg& v, std::optional<Matches::Value>& out) const;
  std::variant<Matches, Exit> finish(std::vector<Node*>& path);

  const Command& m_root;
  const ParseSettings& m_settings;
  CLI::App m_app;
  std::deque<Node> m_nodes;
};

detail::Style Parser::style(bool to_stderr) const { return style_for(m_settings, to_stderr); }

std::vector<Level> Parser::levels_of(const Node* node) const {
  std::vector<const Node*> chain;
  for (const Node* n = node; n != nullptr; n = n->parent) {
    chain.push_back(n);
  }
  std::vector<Level> levels;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    levels.push_back((*it)->level);
  }
  return levels;
}

Exit Parser::usage_error(const Node* node, const std::string& message) const {
  detail::Style s = style(true);
  return Exit{2, true, detail::error_page(levels_of(node), message, m_settings.program_name, s)};
}

Exit Parser::help_exit(const Node* node, bool long_form, bool to_stderr, int status) const {
  detail::Style s = style(to_stderr);
  return Exit{status, to_stderr, detail::help_page(levels_of(node), long_form, m_settings.program_name, s)};
}

Node* Parser::add_node(Node* parent, CLI::App* app, const Command* command, bool is_help) {
  Node& node = m_nodes.emplace_back();
  node.command = command;
  node.parent = parent;
  node.app = app;
  node.is_help = is_help;
  app->allow_extras();
  if (!is_help) {
    Node* self = &node;
    app->preparse_callback([this, self](std::size_t) { populate(*self); });
  }
  if (parent != nullptr) {
    parent->children.push_back(&node);
  }
  return &node;
}

void Parser::populate(Node& node) {
  if (node.populated) {
    return;
  }
  node.populated = true;
  node.level = detail::make_level(*node.command, node.parent != nullptr ? &node.parent->level : nullptr);
  CLI::App* app = node.app;
  Node* self = &node;
  for (const VisibleArg& v : node.level.args) {
    const Arg& arg = *v.arg;
    CLI::Option* option = nullptr;
    if (arg.get_kind() == Arg::Kind::positional) {
      option = app->add_option("_" + std::string(arg.get_id()));
      if (arg.is_multiple()) {
        option->expected(0, CLI::detail::expected_max_vector_size)->allow_extra_args(true);
      }
    } else {
      std::string names;
      if (v.short_letter != 0) {
        names += '-';
        names += v.short_letter;
        names += ',';
      }
      names += "--" + arg.get_long();
      option = arg.takes_value() ? app->add_option(names) : app->add_flag(names);
    }
    option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    node.options.push_back(option);
  }
  auto help_flag = [app, self](const char* name, bool long_form) {
    app->add_flag(name)->trigger_on_parse()->each([self, long_form, name](const std::string& value) {
      if (value != "true") {
        std::string shown = value.size() > 0 && value[0] == k_mark ? value.substr(1) : value;
        throw UsageFailure{self, "unexpected value '" + detail::lossy(shown) + "' for '" + name +
                                     "' found; no more were expected"};
      }
      throw HelpRequested{self, long_form};
    });
  };
  help_flag("-h", false);
  help_flag("--help", true);
  if (node.parent == nullptr && !node.command->get_version().empty()) {
    app->add_flag("-V,--version")->trigger_on_parse()->each([self](const std::string& value) {
      if (value != "true") {
        throw UsageFailure{self, "unexpected value for '--version' found; no more were expected"};
      }
      throw VersionRequested{};
    });
  }
  if (node.command->has_subcommands()) {
    app->require_subcommand(0, 1);
    for (const Command& sub : node.command->get_subcommands()) {
      CLI::App* child = app->add_subcommand(std::string(sub.get_name()), "");
      for (std::string_view alias : sub.get_aliases()) {
        child->alias(std::string(alias));
      }
      add_node(self, child, &sub, false);
    }
    if (node.command->find_subcommand("help") == nullptr) {
      CLI::App* help = app->add_subcommand("help", "");
      Node* help_node = add_node(self, help, node.command, true);
      help_node->level = node.level;
      help_node->populated = true;
      help_node->help_words = help->add_option("_commands")
                                  ->expected(0, CLI::detail::expected_max_vector_size)
                                  ->allow_extra_args(true)
                                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }
}

std::optional<std::string> Parser::convert(const VisibleArg& v, const std::string& raw, Matches::Value& out) const {
  const Arg& arg = *v.arg;
  std::string shown = "'" + detail::arg_display(v) + "'";
  detail::Style s = style(true);
  auto invalid = [&](std::string_view reason) {
    std::string message = "invalid value '" + s.invalid(detail::lossy(raw)) + "' for " + shown;
    if (!reason.empty()) {
      message += ": ";
      message += reason;
    }
    return message;
  };
  switch (arg.get_type()) {
    case ValueType::text:
      if (!detail::valid_utf8(raw)) {
        return std::string("invalid UTF-8 was detected in one or more arguments");
      }
      out = raw;
      return std::nullopt;
    case ValueType::path:
      if (raw.empty()) {
        return "a value is required for " + shown + " but none was supplied";
      }
      out = std::filesystem::path(raw);
      return std::nullopt;
    case ValueType::boolean:
      if (raw == "true" || raw == "false") {
        out = raw == "true";
        return std::nullopt;
      }
      return invalid("") + "\n  [possible values: " + s.valid("true") + ", " + s.valid("false") + "]";
    case ValueType::choice: {
      const std::vector<PossibleValue>& choices = arg.get_choices();
      for (std::size_t i = 0; i < choices.size(); ++i) {
        if (choices[i].name == raw) {
          out = Matches::Choice{i};
          return std::nullopt;
        }
      }
      std::string list;
      for (const PossibleValue& p : choices) {
        if (!list.empty()) {
          list += ", ";
        }
        list += s.valid(p.name);
      }
      return invalid("") + "\n  [possible values: " + list + "]";
    }
    case ValueType::u32:
    case ValueType::u64:
    case ValueType::i64: {
      std::optional<std::string> reason = parse_integer(raw, arg.get_type(), out);
      if (reason) {
        return invalid(*reason);
      }
      return std::nullopt;
    }
  }
  return std::string("unsupported value type");
}

// Checks what one level received on the command line and converts its values.
std::optional<Exit> Parser::check_level(Node& node, std::vector<Given>& given) const {
  given.assign(node.level.args.size(), Given{});
  detail::Style s = style(true);
  for (std::size_t i = 0; i < node.level.args.size(); ++i) {
    const VisibleArg& v = node.level.args[i];
    const Arg& arg = *v.arg;
    const std::vector<std::string>& results = node.options[i]->results();
    if (results.empty()) {
      continue;
    }
    std::string shown = "'" + s.literal(detail::arg_display(v)) + "'";
    Given& g = given[i];
    g.occurrences = results.size();
    if (!arg.takes_value()) {
      for (const std::string& result : results) {
        if (result != "true") {
          std::string value = !result.empty() && result[0] == k_mark ? result.substr(1) : result;
          return usage_error(&node, "unexpected value '" + s.invalid(detail::lossy(value)) + "' for " + shown +
                                        " found; no more were expected");
        }
      }
      if (arg.get_kind() == Arg::Kind::flag) {
        if (results.size() > 1) {
          return usage_error(&node, "the argument " + shown + " cannot be used multiple times");
        }
        g.value = true;
      } else {
        g.value = static_cast<std::uint8_t>(std::min<std::size_t>(results.size(), 255));
      }
      continue;
    }
    if (arg.get_kind() == Arg::Kind::option && results.size() > 1 && !arg.is_multiple()) {
      return usage_error(&node, "the argument " + shown + " cannot be used multiple times");
    }
    std::vector<std::string> texts;
    for (const std::string& result : results) {
      std::string value;
      if (!result.empty() && result[0] == k_mark) {
        value = result.substr(1);
      } else if (result.size() > 1 && result[0] == '-' && !(is_unsigned(arg.get_type()) && is_negative_number(result) &&
                                                             arg.get_kind() == Arg::Kind::option)) {
        // A separate word that begins with "-" is an option, never a value ("--n=-5" is one);
        // CLI11 hands it over anyway, as a positional when it looks like a negative number and
        // as the value of an option that precedes it. A negative number after an unsigned option
        // is let through to be refused as an invalid value.
        if (arg.get_kind() == Arg::Kind::positional || is_negative_number(result)) {
          return usage_error(&node, "unexpected argument '" + s.invalid(detail::lossy(result)) + "' found");
        }
        return usage_error(&node, "a value is required for " + shown + " but none was supplied");
      } else {
        value = result;
      }
      if (arg.is_multiple()) {
        if (!detail::valid_utf8(value)) {
          return usage_error(&node, "invalid UTF-8 was detected in one or more arguments");
        }
        texts.push_back(std::move(value));
        continue;
      }
      Matches::Value converted;
      if (std::optional<std::string> problem = convert(v, value, converted)) {
        return usage_error(&node, *problem);
      }
      g.value = std::move(converted);
    }
    if (arg.is_multiple()) {
      g.value = std::move(texts);
    }
  }
  std::vector<std::string> extras = node.app->remaining(false);
  if (!extras.empty()) {
    std::string word = extras.front();
    if (!word.empty() && word[0] == k_mark) {
      word.erase(0, 1);
    }
    bool has_positionals = std::any_of(node.level.args.begin(), node.level.args.end(), [](const VisibleArg& v) {
      return v.arg->get_kind() == Arg::Kind::positional;
    });
    bool subcommand_like = node.command->has_subcommands() && !has_positionals && !word.empty() && word[0] != '-';
    if (subcommand_like) {
      return usage_error(&node, "unrecognized subcommand '" + s.invalid(detail::lossy(word)) + "'");
    }
    return usage_error(&node, "unexpected argument '" + s.invalid(detail::lossy(word)) + "' found");
  }
  return std::nullopt;
}

// The value of an argument absent from the command line: its environment variable, else its
// default, else nothing (false and 0 for flags and counts).
std::optional<Exit> Parser::fallback(const Node& node, const VisibleArg& v, std::optional<Matches::Value>& out) const {
  const Arg& arg = *v.arg;
  if (arg.get_kind() == Arg::Kind::flag) {
    out = false;
    return std::nullopt;
  }
  if (arg.get_kind() == Arg::Kind::count) {
    out = std::uint8_t{0};
    return std::nullopt;
  }
  std::string raw;
  bool have = false;
  if (!arg.get_env().empty()) {
    const char* value = std::getenv(std::string(arg.get_env()).c_str());
    if (value != nullptr && *value != '\0') {
      raw = value;
      have = true;
    }
  }
  if (!have && !arg.get_default().empty()) {
    raw = std::string(arg.get_default());
    have = true;
  }
  if (!have) {
    out.reset();
    return std::nullopt;
  }
  Matches::Value converted;
  if (arg.is_multiple()) {
    converted = std::vector<std::string>{raw};
  } else if (std::optional<std::string> problem = convert(v, raw, converted)) {
    return usage_error(&node, *problem);
  }
  out = std::move(converted);
  return std::nullopt;
}

std::variant<Matches, Exit> Parser::finish(std::vector<Node*>& path) {
  detail::Style s = style(true);
  // Words and values, level by level from the root.
  std::vector<std::vector<Given>> given(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i]->is_help) {
      continue;
    }
    if (std::optional<Exit> problem = check_level(*path[i], given[i])) {
      return std::move(*problem);
    }
  }

  Node* last = path.back();
  if (last->is_help) {
    std::vector<Level> levels = levels_of(last->parent);
    // `help help` describes the implicit command itself.
    Command help_command = Command::command("help", detail::k_help_command_about)
                               .arg(Arg::positional("command").multiple().help("Print help for the subcommand(s)"));
    for (const std::string& raw : last->help_words->results()) {
      std::string word = !raw.empty() && raw[0] == k_mark ? raw.substr(1) : raw;
      const Command* sub = levels.back().command->find_subcommand(word);
      if (sub == nullptr && word == "help" && levels.back().command->has_subcommands()) {
        sub = &help_command;
      }
      if (sub == nullptr) {
        detail::Style es = style(true);
        return Exit{2, true,
                    detail::error_page(levels, "unrecognized subcommand '" + es.invalid(detail::lossy(word)) + "'",
                                       m_settings.program_name, es)};
      }
      levels.push_back(detail::make_level(*sub, &levels.back()));
    }
    detail::Style hs = style(false);
    return Exit{0, false, detail::help_page(levels, true, m_settings.program_name, hs)};
  }

  // A group without its subcommand: its help when nothing at all followed it, else an error.
  if (last->command->has_subcommands() && last->command->is_subcommand_required()) {
    bool anything = false;
    for (const Given& g : given.back()) {
      anything = anything || g.occurrences > 0;
    }
    if (!anything) {
      return help_exit(last, false, true, 2);
    }
    std::string names;
    for (const Command& sub : last->command->get_subcommands()) {
      if (!sub.is_hidden()) {
        names += s.valid(sub.get_name()) + ", ";
      }
    }
    names += s.valid("help");
    std::string path_name = m_settings.program_name;
    for (std::size_t i = 1; i < path.size(); ++i) {
      path_name += ' ';
      path_name += path[i]->command->get_name();
    }
    return usage_error(last, "'" + s.literal(path_name) + "' requires a subcommand but one was not provided\n  [subcommands: " +
                                 names + "]");
  }

  // Requirements and exclusions, deepest level first.
  for (std::size_t k = path.size(); k-- > 0;) {
    Node& node = *path[k];
    const std::vector<Given>& g = given[k];
    auto index_of = [&](std::string_view id) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < node.level.args.size(); ++i) {
        if (node.level.args[i].arg->get_id() == id) {
          return i;
        }
      }
      return std::nullopt;
    };
    auto present = [&](std::size_t i) {
      if (g[i].occurrences > 0) {
        return true;
      }
      std::string_view env = node.level.args[i].arg->get_env();
      if (env.empty()) {
        return false;
      }
      const char* value = std::getenv(std::string(env).c_str());
      return value != nullptr && *value != '\0';
    };
    std::vector<std::string> missing;
    std::vector<std::string_view> grouped;
    for (const ArgGroup& group : node.command->get_groups()) {
      grouped.insert(grouped.end(), group.members.begin(), group.members.end());
    }
    for (std::size_t i = 0; i < node.level.args.size(); ++i) {
      const Arg& arg = *node.level.args[i].arg;
      if (arg.is_required() && !present(i) &&
          std::find(grouped.begin(), grouped.end(), arg.get_id()) == grouped.end()) {
        missing.push_back(s.literal(detail::arg_display(node.level.args[i])));
      }
    }
    for (const ArgGroup& group : node.command->get_groups()) {
      std::vector<std::size_t> members;
      std::string alternatives;
      for (std::string_view id : group.members) {
        if (std::optional<std::size_t> i = index_of(id)) {
          if (!alternatives.empty()) {
            alternatives += '|';
          }
          alternatives += detail::arg_display(node.level.args[*i]);
          if (present(*i)) {
            members.push_back(*i);
          }
        }
      }
      if (members.size() > 1) {
        return usage_error(&node, "the argument '" + s.literal(detail::arg_display(node.level.args[members[0]])) +
                                      "' cannot be used with '" +
                                      s.literal(detail::arg_display(node.level.args[members[1]])) + "'");
      }
      if (group.required && members.empty()) {
        missing.push_back(s.literal("<" + alternatives + ">"));
      }
    }
    if (!missing.empty()) {
      std::string message = "the following required arguments were not provided:";
      for (const std::string& m : missing) {
        message += "\n  " + m;
      }
      return usage_error(&node, message);
    }
    for (std::size_t i = 0; i < node.level.args.size(); ++i) {
      if (g[i].occurrences == 0) {
        continue;
      }
      for (std::string_view other : node.level.args[i].arg->get_conflicts()) {
        std::optional<std::size_t> j = index_of(other);
        if (j && g[*j].occurrences > 0) {
          return usage_error(&node, "the argument '" + s.literal(detail::arg_display(node.level.args[i])) +
                                        "' cannot be used with '" +
                                        s.literal(detail::arg_display(node.level.args[*j])) + "'");
        }
      }
    }
  }

  // Values of every level: the command line, else environment or default; globals merged.
  std::set<std::string_view> global_ids;
  for (Node* node : path) {
    for (const VisibleArg& v : node->level.args) {
      if (v.arg->is_global()) {
        global_ids.insert(v.arg->get_id());
      }
    }
  }
  std::vector<std::vector<std::optional<Matches::Value>>> values(path.size());
  for (std::size_t k = 0; k < path.size(); ++k) {
    values[k].resize(path[k]->level.args.size());
    for (std::size_t i = 0; i < path[k]->level.args.size(); ++i) {
      const VisibleArg& v = path[k]->level.args[i];
      if (global_ids.count(v.arg->get_id()) != 0) {
        continue;
      }
      if (given[k][i].occurrences > 0) {
        values[k][i] = std::move(given[k][i].value);
      } else if (std::optional<Exit> problem = fallback(*path[k], v, values[k][i])) {
        return std::move(*problem);
      }
    }
  }
  for (std::string_view id : global_ids) {
    std::optional<Matches::Value> merged;
    std::size_t occurrences = 0;
    const VisibleArg* declared = nullptr;
    std::size_t declared_level = 0;
    for (std::size_t k = 0; k < path.size(); ++k) {
      for (std::size_t i = 0; i < path[k]->level.args.size(); ++i) {
        const VisibleArg& v = path[k]->level.args[i];
        if (v.arg->get_id() != id) {
          continue;
        }
        if (declared == nullptr && v.arg->is_global()) {
          declared = &v;
          declared_level = k;
        }
        if (given[k][i].occurrences == 0) {
          continue;
        }
        occurrences += given[k][i].occurrences;
        if (v.arg->get_kind() == Arg::Kind::count) {
          merged = static_cast<std::uint8_t>(std::min<std::size_t>(occurrences, 255));
        } else {
          merged = std::move(given[k][i].value);  // the deepest level wins
        }
      }
    }
    if (!merged && declared != nullptr) {
      if (std::optional<Exit> problem = fallback(*path[declared_level], *declared, merged)) {
        return std::move(*problem);
      }
    }
    for (std::size_t k = 0; k < path.size(); ++k) {
      for (std::size_t i = 0; i < path[k]->level.args.size(); ++i) {
        if (path[k]->level.args[i].arg->get_id() == id) {
          values[k][i] = merged;
        }
      }
    }
  }

  std::optional<Matches> result;
  for (std::size_t k = path.size(); k-- > 0;) {
    const Level& level = path[k]->level;
    std::vector<Matches::Slot> slots;
    slots.reserve(level.args.size());
    for (std::size_t i = 0; i < level.args.size(); ++i) {
      const Arg& arg = *level.args[i].arg;
      slots.push_back(Matches::Slot{arg.get_id(), arg.get_kind(), arg.get_type(), arg.is_multiple(),
                                    std::move(values[k][i])});
    }
    Matches matches(std::string(level.command->get_name()), std::move(slots));
    if (result) {
      matches.set_subcommand(std::move(*result));
    }
    result = std::move(matches);
  }
  return std::move(*result);
}

std::variant<Matches, Exit> Parser::run(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size());
  bool positional_only = false;
  for (const std::string& arg : args) {
    if (positional_only) {
      words.push_back(k_mark + arg);
    } else if (arg == "--") {
      positional_only = true;
    } else if ((!arg.empty() && arg[0] == k_mark) || arg == "++") {
      words.push_back(k_mark + arg);
    } else if (arg.size() > 2 && arg[0] == '-' && arg[1] == '-' && arg.find('=') != std::string::npos) {
      std::size_t eq = arg.find('=');
      words.push_back(arg.substr(0, eq + 1) + k_mark + arg.substr(eq + 1));
    } else {
      words.push_back(arg);
    }
  }
  std::reverse(words.begin(), words.end());

  m_app.allow_extras();
  m_app.set_help_flag();
  Node* root = add_node(nullptr, &m_app, &m_root, false);
  populate(*root);

  try {
    m_app.parse(words);
  } catch (const HelpRequested& help) {
    return help_exit(help.node, help.long_form, false, 0);
  } catch (const VersionRequested&) {
    return Exit{0, false, std::string(m_root.get_name()) + " " + std::string(m_root.get_version()) + "\n"};
  } catch (const UsageFailure& failure) {
    return usage_error(failure.node, failure.message);
  } catch (const CLI::ArgumentMismatch& e) {
    // An option was the last word: CLI11 names it at the start of its message.
    std::string what = e.what();
    for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) {
      for (std::size_t i = 0; i < it->options.size(); ++i) {
        std::string name = it->options[i]->get_name();
        if (what.compare(0, name.size() + 1, name + ":") == 0) {
          detail::Style s = style(true);
          return usage_error(&*it, "a value is required for '" + s.literal(detail::arg_display(it->level.args[i])) +
                                       "' but none was supplied");
        }
      }
    }
    return usage_error(root, what);
  } catch (const CLI::ParseError& e) {
    return usage_error(root, e.what());
  }

  std::vector<Node*> path{root};
  while (true) {
    std::vector<CLI::App*> chosen = path.back()->app->get_subcommands();
    if (chosen.empty()) {
      break;
    }
    Node* next = nullptr;
    for (Node* child : path.back()->children) {
      if (child->app == chosen.front()) {
        next = child;
      }
    }
    if (next == nullptr) {
      break;
    }
    path.push_back(next);
  }
  return finish(path);
}

}  // namespace

std::variant<Matches, Exit> parse(const Command& root, const std::vector<std::string>& args,
                                  const ParseSettings& settings) {
  Parser parser(root, settings);
  return parser.run(args);
}

Exit mapping_error_exit(const Command& root, std::string_view message, const ParseSettings& settings) {
  detail::Style style = style_for(settings, true);
  std::vector<Level> levels{detail::make_level(root, nullptr)};
  return Exit{2, true, detail::error_page(levels, message, settings.program_name, style)};
}

}  // namespace jx::cli::grammar
