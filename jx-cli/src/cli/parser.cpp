// The parse of the process arguments against the grammar tree.
//
// Two passes. The first walks the words once, along the path of commands they name, and sorts
// each word into an option occurrence, a positional value, a subcommand or a stray word of the
// level it is met at; only help, --version and an option left without its value end it early.
// The second checks what every level received (values, duplicates, requirements, exclusions,
// strays), fills in environment values and defaults, merges the globals along the path, and
// builds the matches. Every message is this layer's own.
//
// Global options are accepted at every level below their command (make_level lists them there),
// so "given twice at one level" is told per level and their values are merged afterwards.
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

// A word of the command line as the first pass hands it on. A literal word came after "--", or
// was attached to its option ("--name=value", "-qvalue"): it is a value, never an option.
struct Word {
  std::string text;
  bool literal = false;
};

struct Node {
  const Command* command = nullptr;
  Node* parent = nullptr;
  bool is_help = false;  // the implicit `help` subcommand of the parent group
  Level level;
  // Parallel to level.args: one entry per occurrence; a flag's entry has no value unless one
  // was attached to it with "=".
  std::vector<std::vector<std::optional<Word>>> results;
  std::size_t next_positional = 0;  // index into level.args of the positional to fill next
  std::vector<std::string> extras;  // words no argument of the level took
  std::vector<std::string> help_words;  // the words of a `help` subcommand
};

struct HelpRequested {
  Node* node;
  bool long_form;
};
struct VersionRequested {};
// A usage error found by the first pass.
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
  Node* add_node(Node* parent, const Command* command, bool is_help);
  std::vector<Node*> sort_words(const std::vector<Word>& words);
  void take_long(Node& node, const std::vector<Word>& words, std::size_t& i);
  void take_short(Node& node, const std::vector<Word>& words, std::size_t& i);
  void take_positional(Node& node, Word word);
  Word value_after(Node& node, std::size_t index, const std::vector<Word>& words, std::size_t& i);
  std::optional<std::string> convert(const VisibleArg& v, const std::string& raw, Matches::Value& out) const;
  std::optional<Exit> check_level(Node& node, std::vector<Given>& given) const;
  std::optional<Exit> fallback(const Node& node, const VisibleArg& v, std::optional<Matches::Value>& out) const;
  std::variant<Matches, Exit> finish(std::vector<Node*>& path);

  const Command& m_root;
  const ParseSettings& m_settings;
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

Node* Parser::add_node(Node* parent, const Command* command, bool is_help) {
  Node& node = m_nodes.emplace_back();
  node.command = command;
  node.parent = parent;
  node.is_help = is_help;
  node.level = is_help ? parent->level : detail::make_level(*command, parent != nullptr ? &parent->level : nullptr);
  node.results.resize(node.level.args.size());
  return &node;
}

// The value of the option at `index`: the next word, whatever it looks like (a word that is an
// option is refused later, with the option named), or a usage error when there is none.
Word Parser::value_after(Node& node, std::size_t index, const std::vector<Word>& words, std::size_t& i) {
  if (i + 1 >= words.size()) {
    detail::Style s = style(true);
    throw UsageFailure{&node, "a value is required for '" + s.literal(detail::arg_display(node.level.args[index])) +
                                  "' but none was supplied"};
  }
  return words[++i];
}

// "--name", "--name=value"; help and --version act at once.
void Parser::take_long(Node& node, const std::vector<Word>& words, std::size_t& i) {
  const std::string& word = words[i].text;
  const std::size_t eq = word.find('=');
  const std::string_view name = std::string_view(word).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
  std::optional<Word> attached;
  if (eq != std::string::npos) {
    attached = Word{word.substr(eq + 1), true};
  }
  for (std::size_t k = 0; k < node.level.args.size(); ++k) {
    const Arg& arg = *node.level.args[k].arg;
    if (arg.get_kind() == Arg::Kind::positional || arg.get_long() != name || name.empty()) {
      continue;
    }
    if (arg.get_kind() == Arg::Kind::option && !attached) {
      attached = value_after(node, k, words, i);
    }
    node.results[k].push_back(std::move(attached));
    return;
  }
  if (name == "help") {
    if (attached) {
      throw UsageFailure{&node, "unexpected value '" + detail::lossy(attached->text) +
                                    "' for '--help' found; no more were expected"};
    }
    throw HelpRequested{&node, true};
  }
  if (name == "version" && node.parent == nullptr && !node.command->get_version().empty()) {
    if (attached) {
      throw UsageFailure{&node, "unexpected value for '--version' found; no more were expected"};
    }
    throw VersionRequested{};
  }
  node.extras.push_back(word);
}

// A cluster of short options: flags one after another ("-vvq"), the last of them possibly one
// that takes the rest of the word, or the next word, as its value ("-qX", "-q X").
void Parser::take_short(Node& node, const std::vector<Word>& words, std::size_t& i) {
  const std::string& word = words[i].text;
  for (std::size_t j = 1; j < word.size(); ++j) {
    const char letter = word[j];
    std::optional<std::size_t> found;
    for (std::size_t k = 0; k < node.level.args.size() && !found; ++k) {
      if (node.level.args[k].short_letter == letter && node.level.args[k].arg->get_kind() != Arg::Kind::positional) {
        found = k;
      }
    }
    if (!found) {
      if (letter == 'h') {
        throw HelpRequested{&node, false};
      }
      if (letter == 'V' && node.parent == nullptr && !node.command->get_version().empty()) {
        throw VersionRequested{};
      }
      node.extras.push_back("-" + word.substr(j));
      return;
    }
    if (node.level.args[*found].arg->get_kind() == Arg::Kind::option) {
      Word value = j + 1 < word.size() ? Word{word.substr(j + 1), true} : value_after(node, *found, words, i);
      node.results[*found].emplace_back(std::move(value));
      return;
    }
    node.results[*found].emplace_back(std::nullopt);
  }
}

// The next positional of the level takes the word (a multiple one takes every further word);
// past the last, the word is a stray.
void Parser::take_positional(Node& node, Word word) {
  for (; node.next_positional < node.level.args.size(); ++node.next_positional) {
    const Arg& arg = *node.level.args[node.next_positional].arg;
    if (arg.get_kind() != Arg::Kind::positional) {
      continue;
    }
    node.results[node.next_positional].emplace_back(std::move(word));
    if (!arg.is_multiple()) {
      ++node.next_positional;
    }
    return;
  }
  node.extras.push_back(std::move(word.text));
}

// The first pass: the path of commands the words name, each word sorted into the level it is met at.
std::vector<Node*> Parser::sort_words(const std::vector<Word>& words) {
  std::vector<Node*> path{add_node(nullptr, &m_root, false)};
  for (std::size_t i = 0; i < words.size(); ++i) {
    Node& node = *path.back();
    const Word& word = words[i];
    const std::string& text = word.text;
    const bool option_like = !word.literal && text.size() > 1 && text[0] == '-';
    if (node.is_help) {
      // Only the names of commands count after `help`; options there are ignored.
      if (!option_like || (text[1] >= '0' && text[1] <= '9')) {
        node.help_words.push_back(text);
      }
      continue;
    }
    if (option_like && text[1] == '-') {
      take_long(node, words, i);
      continue;
    }
    if (option_like) {
      // "-5" is a negative number, given to a positional (to be refused there), unless a
      // digit is a short option of the level.
      const bool digit_option =
          std::any_of(node.level.args.begin(), node.level.args.end(), [&](const VisibleArg& v) {
            return v.short_letter == text[1] && v.arg->get_kind() != Arg::Kind::positional;
          });
      if (text[1] >= '0' && text[1] <= '9' && !digit_option) {
        take_positional(node, word);
      } else {
        take_short(node, words, i);
      }
      continue;
    }
    if (!word.literal && node.command->has_subcommands()) {
      if (const Command* sub = node.command->find_subcommand(text)) {
        path.push_back(add_node(&node, sub, false));
        continue;
      }
      if (text == "help" && node.command->find_subcommand("help") == nullptr) {
        path.push_back(add_node(&node, node.command, true));
        continue;
      }
    }
    take_positional(node, word);
  }
  return path;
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
    const std::vector<std::optional<Word>>& results = node.results[i];
    if (results.empty()) {
      continue;
    }
    std::string shown = "'" + s.literal(detail::arg_display(v)) + "'";
    Given& g = given[i];
    g.occurrences = results.size();
    if (!arg.takes_value()) {
      for (const std::optional<Word>& result : results) {
        if (result) {
          return usage_error(&node, "unexpected value '" + s.invalid(detail::lossy(result->text)) + "' for " + shown +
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
    for (const std::optional<Word>& result : results) {
      const std::string& text = result->text;
      if (!result->literal && text.size() > 1 && text[0] == '-' &&
          !(is_unsigned(arg.get_type()) && is_negative_number(text) && arg.get_kind() == Arg::Kind::option)) {
        // A separate word that begins with "-" is an option, never a value ("--n=-5" is one);
        // the first pass hands it over anyway, to a positional when it looks like a negative
        // number and to an option that precedes it. A negative number after an unsigned option
        // is let through to be refused as an invalid value.
        if (arg.get_kind() == Arg::Kind::positional || is_negative_number(text)) {
          return usage_error(&node, "unexpected argument '" + s.invalid(detail::lossy(text)) + "' found");
        }
        return usage_error(&node, "a value is required for " + shown + " but none was supplied");
      }
      std::string value = text;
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
  if (!node.extras.empty()) {
    const std::string& word = node.extras.front();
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
    for (const std::string& word : last->help_words) {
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
    return usage_error(last, "'" + s.literal(path_name) +
                                 "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]");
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
  std::vector<Word> words;
  words.reserve(args.size());
  bool positional_only = false;
  for (const std::string& arg : args) {
    if (!positional_only && arg == "--") {
      positional_only = true;
    } else {
      words.push_back(Word{arg, positional_only});
    }
  }
  std::vector<Node*> path;
  try {
    path = sort_words(words);
  } catch (const HelpRequested& help) {
    return help_exit(help.node, help.long_form, false, 0);
  } catch (const VersionRequested&) {
    return Exit{0, false, std::string(m_root.get_name()) + " " + std::string(m_root.get_version()) + "\n"};
  } catch (const UsageFailure& failure) {
    return usage_error(failure.node, failure.message);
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
