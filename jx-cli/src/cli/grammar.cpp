// The plain-data half of the grammar layer: building the tree and reading a parse result.
#include "cli/grammar.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace jx::cli::grammar {

namespace {

// Derives the default long option from an id: "dry_run" becomes "dry-run".
std::string kebab(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c == '_') {
      c = '-';
    }
  }
  return out;
}

// Changes ASCII letters only, whatever the locale, and keeps underscores: "board_id" becomes
// "BOARD_ID".
std::string upper(std::string_view id) {
  std::string out(id);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

// Names the type a slot is read as, for the text of mismatch(). Kind decides first, since a count
// is declared with ValueType::u32 but stored in 8 bits.
const char* type_name(Arg::Kind kind, ValueType type, bool multiple) {
  switch (kind) {
    case Arg::Kind::flag:
      return "bool";
    case Arg::Kind::count:
      return "u8";
    case Arg::Kind::option:
    case Arg::Kind::positional:
      break;
  }
  if (multiple) {
    return "a list of texts";
  }
  switch (type) {
    case ValueType::text:
      return "text";
    case ValueType::path:
      return "path";
    case ValueType::boolean:
      return "bool";
    case ValueType::u32:
      return "u32";
    case ValueType::u64:
      return "u64";
    case ValueType::i64:
      return "i64";
    case ValueType::choice:
      return "choice";
  }
  return "?";
}

[[noreturn]] void mismatch(std::string_view id, const std::string& detail) {
  // A program defect, not a user error: stop at once, as an internal fault.
  std::fprintf(stderr, "Mismatch between definition and access of `%.*s`. %s\n", static_cast<int>(id.size()),
               id.data(), detail.c_str());
  // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
  // flushed by hand.
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

// ---- Arg

Arg::Arg(std::string_view id, Kind kind, ValueType type) : m_id(id), m_kind(kind), m_type(type) {
  // Positionals get no long name, being matched by place, and flags and counts get no value name,
  // having no value to show. Both defaults can be replaced through long_name() and value_name().
  if (kind != Kind::positional) {
    m_long = kebab(id);
  }
  if (kind == Kind::option || kind == Kind::positional) {
    m_value_name = upper(id);
  }
}

Arg Arg::flag(std::string_view id) { return Arg(id, Kind::flag, ValueType::boolean); }
Arg Arg::count(std::string_view id) { return Arg(id, Kind::count, ValueType::u32); }
Arg Arg::option(std::string_view id, ValueType type) { return Arg(id, Kind::option, type); }
Arg Arg::positional(std::string_view id, ValueType type) { return Arg(id, Kind::positional, type); }

Arg& Arg::short_name(char letter) {
  m_short = letter;
  return *this;
}
Arg& Arg::long_name(std::string_view name) {
  m_long = std::string(name);
  return *this;
}
Arg& Arg::value_name(std::string_view name) {
  m_value_name = std::string(name);
  return *this;
}
Arg& Arg::help(std::string_view text) {
  m_help = text;
  return *this;
}
Arg& Arg::required(bool on) {
  m_required = on;
  return *this;
}
Arg& Arg::multiple(bool on) {
  m_multiple = on;
  return *this;
}
Arg& Arg::default_value(std::string_view text) {
  m_default = text;
  return *this;
}
Arg& Arg::env(std::string_view variable) {
  m_env = variable;
  return *this;
}
Arg& Arg::global(bool on) {
  m_global = on;
  return *this;
}
Arg& Arg::hidden(bool on) {
  m_hidden = on;
  return *this;
}
Arg& Arg::choices(std::vector<PossibleValue> values) {
  // Replaces whatever type the argument was created with, so its value must then be read through
  // the choice accessors; text() would end in mismatch().
  m_type = ValueType::choice;
  m_choices = std::move(values);
  return *this;
}
Arg& Arg::conflicts_with(std::string_view id) {
  m_conflicts.push_back(id);
  return *this;
}

// ---- Command

Command::Command(std::string_view name, std::string_view about, bool subcommand_required)
    : m_name(name), m_about(about), m_subcommand_required(subcommand_required) {}

Command Command::command(std::string_view name, std::string_view about) { return Command(name, about, false); }
// Differs from command() only in marking a subcommand as required.
Command Command::group(std::string_view name, std::string_view about) { return Command(name, about, true); }

Command& Command::about(std::string_view text) {
  m_about = text;
  return *this;
}
Command& Command::long_about(std::string_view text) {
  m_long_about = text;
  return *this;
}
Command& Command::alias(std::string_view name) {
  m_aliases.push_back(name);
  return *this;
}
Command& Command::version(std::string_view text) {
  m_version = text;
  return *this;
}
Command& Command::arg(Arg arg) {
  m_args.push_back(std::move(arg));
  return *this;
}
Command& Command::arg_group(ArgGroup group) {
  m_groups.push_back(std::move(group));
  return *this;
}
Command& Command::subcommand(Command command) {
  m_subcommands.push_back(std::move(command));
  return *this;
}
Command& Command::hidden(bool on) {
  m_hidden = on;
  return *this;
}

// Checks names and aliases in the order of registration, so the first subcommand that fits wins if
// two share a spelling. The pointer refers into this command and must not outlive it.
const Command* Command::find_subcommand(std::string_view name) const {
  for (const Command& sub : m_subcommands) {
    if (sub.m_name == name) {
      return &sub;
    }
    for (std::string_view alias : sub.m_aliases) {
      if (alias == name) {
        return &sub;
      }
    }
  }
  return nullptr;
}

// ---- MappingError

MappingError MappingError::missing_subcommand() {
  return MappingError(Kind::missing_subcommand, "a subcommand is required but one was not provided");
}

MappingError MappingError::invalid_subcommand(std::string_view name) {
  return MappingError(Kind::invalid_subcommand, "the subcommand '" + std::string(name) + "' wasn't recognized");
}

MappingError MappingError::missing_argument(std::string_view id) {
  return MappingError(Kind::missing_required_argument,
                      "the following required argument was not provided: " + std::string(id));
}

// ---- Matches

Matches::Matches(std::string name, std::vector<Slot> slots) : m_name(std::move(name)), m_slots(std::move(slots)) {}

const std::string* Matches::subcommand_name() const { return m_sub.empty() ? nullptr : &m_sub.front().m_name; }

// Hands the subcommand over to the caller and forgets it. A second call therefore throws
// missing_subcommand, just as if none had been typed.
std::pair<std::string, Matches> Matches::take_subcommand() {
  if (m_sub.empty()) {
    throw MappingError::missing_subcommand();
  }
  Matches sub = std::move(m_sub.front());
  m_sub.clear();
  // Copied, not moved, so that the returned Matches keeps its own name too.
  std::string name = sub.m_name;
  return {std::move(name), std::move(sub)};
}

void Matches::set_subcommand(Matches sub) {
  // Clearing first keeps at most one subcommand, which is why the readers look at the front
  // element alone.
  m_sub.clear();
  m_sub.push_back(std::move(sub));
}

const Matches::Slot* Matches::find(std::string_view id) const {
  for (const Slot& slot : m_slots) {
    if (slot.id == id) {
      return &slot;
    }
  }
  return nullptr;
}

template <class T>
std::optional<T> Matches::take(std::string_view id, Arg::Kind kind_wanted, ValueType type_wanted, bool multiple) {
  // The common path of the typed accessors. An unknown id or a wrong type is a defect in the
  // calling code and ends the process through mismatch(); a missing value is an ordinary result
  // and comes back as nullopt.
  Slot* found = nullptr;
  for (Slot& slot : m_slots) {
    if (slot.id == id) {
      found = &slot;
      break;
    }
  }
  if (found == nullptr) {
    mismatch(id, "Unknown argument or group id.  Make sure you are using the argument id and not the short or "
                 "long flags");
  }
  auto is_flag_kind = [](Arg::Kind k) { return k == Arg::Kind::flag || k == Arg::Kind::count; };
  // Flags and counts must match by kind. Options and positionals are interchangeable here and
  // compared by type and multiplicity, so text(), which asks for Kind::option, also reads a
  // positional such as the key of config set.
  bool same = is_flag_kind(kind_wanted) ? found->kind == kind_wanted
                                        : !is_flag_kind(found->kind) && found->type == type_wanted &&
                                              found->multiple == multiple;
  if (!same) {
    mismatch(id, std::string("Could not downcast to ") + type_name(kind_wanted, type_wanted, multiple) +
                     ", need to downcast to " + type_name(found->kind, found->type, found->multiple));
  }
  if (!found->value) {
    return std::nullopt;
  }
  T* value = std::get_if<T>(&*found->value);
  // The check above compared declarations; this one guards against a slot filled with a value of
  // another type than it declares.
  if (value == nullptr) {
    mismatch(id, "The stored value does not have the declared type");
  }
  std::optional<T> out(std::move(*value));
  // Empties the slot, so a value can be read once. A second text() on the same id throws
  // missing_argument, and a second optional_text() gives nullopt.
  found->value.reset();
  return out;
}

namespace {
template <class T>
T required(std::optional<T> value, std::string_view id) {
  // Turns an absent value into a MappingError, which a caller can catch, in contrast to the hard
  // stop of mismatch().
  if (!value) {
    throw MappingError::missing_argument(id);
  }
  return std::move(*value);
}
}  // namespace

std::string Matches::text(std::string_view id) { return required(optional_text(id), id); }
std::optional<std::string> Matches::optional_text(std::string_view id) {
  return take<std::string>(id, Arg::Kind::option, ValueType::text, false);
}
std::vector<std::string> Matches::texts(std::string_view id) {
  std::optional<std::vector<std::string>> values =
      take<std::vector<std::string>>(id, Arg::Kind::option, ValueType::text, true);
  // Absence is not an error for lists: it gives an empty vector, which the caller cannot tell from
  // a list with no entries.
  return values ? std::move(*values) : std::vector<std::string>{};
}
std::filesystem::path Matches::path(std::string_view id) { return required(optional_path(id), id); }
std::optional<std::filesystem::path> Matches::optional_path(std::string_view id) {
  return take<std::filesystem::path>(id, Arg::Kind::option, ValueType::path, false);
}
// A flag that was not typed must still have false stored in its slot, because an empty slot throws
// here. The same holds for count() and its zero.
bool Matches::flag(std::string_view id) { return required(take<bool>(id, Arg::Kind::flag, ValueType::boolean, false), id); }
std::uint8_t Matches::count(std::string_view id) {
  return required(take<std::uint8_t>(id, Arg::Kind::count, ValueType::u32, false), id);
}
std::uint32_t Matches::u32(std::string_view id) { return required(optional_u32(id), id); }
std::optional<std::uint32_t> Matches::optional_u32(std::string_view id) {
  return take<std::uint32_t>(id, Arg::Kind::option, ValueType::u32, false);
}
std::uint64_t Matches::u64(std::string_view id) { return required(optional_u64(id), id); }
std::optional<std::uint64_t> Matches::optional_u64(std::string_view id) {
  return take<std::uint64_t>(id, Arg::Kind::option, ValueType::u64, false);
}
std::int64_t Matches::i64(std::string_view id) { return required(optional_i64(id), id); }
std::optional<std::int64_t> Matches::optional_i64(std::string_view id) {
  return take<std::int64_t>(id, Arg::Kind::option, ValueType::i64, false);
}
bool Matches::boolean(std::string_view id) { return required(optional_boolean(id), id); }
std::optional<bool> Matches::optional_boolean(std::string_view id) {
  return take<bool>(id, Arg::Kind::option, ValueType::boolean, false);
}
std::size_t Matches::choice_index(std::string_view id) { return required(optional_choice_index(id), id); }
std::optional<std::size_t> Matches::optional_choice_index(std::string_view id) {
  // The slot holds a Choice, of which only the index is passed on.
  std::optional<Choice> choice = take<Choice>(id, Arg::Kind::option, ValueType::choice, false);
  return choice ? std::optional<std::size_t>(choice->index) : std::nullopt;
}

}  // namespace jx::cli::grammar
