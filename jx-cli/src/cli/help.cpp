// Help pages, usage lines and usage-error texts of the grammar layer, drawn from the plain tree.
//
// The layout follows the common conventions of modern parsers: a usage line, then "Commands:",
// "Arguments:" and "Options:" sections with aligned descriptions. `--help` shows a command's long
// about and, where possible values carry their own help, one entry per line block.
#include <algorithm>
#include <cstdint>

#include "cli/grammar_detail.hpp"

namespace jx::cli::grammar {

namespace detail {

namespace {

// Builds the help pages, usage lines and error pages as strings and prints nothing itself. A
// command path becomes a vector of levels, root first, each made by make_level from the one before
// it, so that globals travel down; the page functions describe the last level, and the path must
// hold at least one. Each argument or subcommand turns into a Row, and append_rows lays the rows
// out once all widths of a section are known. Styling goes through Style, which returns the text
// unchanged when colour is off, so padding has to be computed from unstyled widths.
constexpr std::string_view k_help_short = "Print help";
constexpr std::string_view k_help_short_more = "Print help (see more with '--help')";
constexpr std::string_view k_help_long_summary = "Print help (see a summary with '-h')";
constexpr std::string_view k_version_help = "Print version";

// The trailing reset ends the style after each piece, so styled pieces can be joined with plain
// text in any order. The 12 spare bytes cover the longest code used here: 2 for the introducer, 4
// for "1;36", 1 for "m" and 4 for the reset make 11.
std::string wrap(bool on, std::string_view code, std::string_view text) {
  if (!on) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + 12);
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

// The part of an argument shown in the help's left column, without styles, and its width.
std::string arg_spec(const VisibleArg& v) {
  const Arg& arg = *v.arg;
  std::string out;
  if (arg.get_kind() == Arg::Kind::positional) {
    // Brackets tell whether the positional may be left out: "[NAME]" when optional, "<NAME>" when
    // required, with "..." added when it takes several words.
    bool optional = !arg.is_required();
    out += optional ? "[" : "<";
    out += arg.get_value_name();
    out += optional ? "]" : ">";
    if (arg.is_multiple()) {
      out += "...";
    }
    return out;
  }
  if (v.short_letter != 0) {
    out += '-';
    out += v.short_letter;
    out += ", ";
  } else {
    // Four spaces stand in for "-x, ", so the long names line up whether or not the argument has a
    // letter at this level.
    out += "    ";
  }
  out += "--";
  out += arg.get_long();
  if (arg.get_kind() == Arg::Kind::option) {
    out += " <";
    out += arg.get_value_name();
    out += '>';
  } else if (arg.get_kind() == Arg::Kind::count) {
    out += "...";
  }
  return out;
}

// Must give the same visible characters as arg_spec, because arg_row measures that one and prints
// this one; a change to only one of them shifts the help column. Positionals carry no style and
// are shared directly.
std::string styled_spec(const VisibleArg& v, const Style& style) {
  const Arg& arg = *v.arg;
  if (arg.get_kind() == Arg::Kind::positional) {
    return arg_spec(v);
  }
  std::string out;
  if (v.short_letter != 0) {
    out += style.literal(std::string("-") + v.short_letter);
    out += ", ";
  } else {
    out += "    ";
  }
  std::string name = "--" + arg.get_long();
  if (arg.get_kind() == Arg::Kind::count) {
    name += "...";
  }
  out += style.literal(name);
  if (arg.get_kind() == Arg::Kind::option) {
    out += " <";
    out += arg.get_value_name();
    out += '>';
  }
  return out;
}

// One choice with its own help is enough to ask for the block form; choices without help are then
// listed there by name alone.
bool has_value_help(const Arg& arg) {
  return std::any_of(arg.get_choices().begin(), arg.get_choices().end(),
                     [](const PossibleValue& p) { return !p.help.empty(); });
}

// One entry of a help section. The width is stored apart from spec because the escape sequences in
// spec take up bytes but no columns. Only the next_line layout of append_rows reads extra, so a
// row meant for the aligned layout must carry everything in help.
struct Row {
  std::string spec;         // styled
  std::size_t width;        // visible width of spec
  std::string help;         // first line
  std::vector<std::string> extra;  // further lines (long form)
};

// Writes a section in one of two layouts. With next_line, each help text sits indented below its
// spec and a blank line separates entries; otherwise help texts share one column. The first pass
// finds the widest spec, which the aligned layout needs before it can write any row.
void append_rows(std::string& out, const std::vector<Row>& rows, bool next_line) {
  std::size_t width = 0;
  for (const Row& row : rows) {
    width = std::max(width, row.width);
  }
  bool first = true;
  for (const Row& row : rows) {
    if (next_line) {
      if (!first) {
        out += '\n';
      }
      out += "  ";
      out += row.spec;
      out += '\n';
      if (!row.help.empty()) {
        out += "          ";
        out += row.help;
        out += '\n';
      }
      for (const std::string& line : row.extra) {
        // An empty extra line becomes a bare line break, without the indentation, so separators
        // leave no trailing spaces.
        if (!line.empty()) {
          out += "          ";
          out += line;
        }
        out += '\n';
      }
    } else {
      out += "  ";
      out += row.spec;
      if (!row.help.empty()) {
        // The subtraction cannot wrap, as width is the maximum over these same rows. With specs 4
        // and 10 wide, the gaps are 8 and 2 spaces, and both help texts start at the same column.
        out.append(width - row.width + 2, ' ');
        out += row.help;
      }
      out += '\n';
    }
    first = false;
  }
}

std::string env_value(std::string_view name) {
  // The name is copied into a string because getenv needs a terminating null, which a string_view
  // does not promise. An unset variable gives an empty text, shown as "[env: NAME=]", and invalid
  // UTF-8 is replaced so the page stays valid text.
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : lossy(value);
}

// Builds the row for one argument, and next_line must be the value later passed to append_rows.
// Bracketed notes on environment, default and possible values are gathered first, in that order;
// they then follow the help text on its line, or in the next_line layout go into a line of their
// own.
Row arg_row(const VisibleArg& v, bool next_line, const Style& style) {
  const Arg& arg = *v.arg;
  Row row;
  std::string spec = arg_spec(v);
  row.width = spec.size();
  row.spec = styled_spec(v, style);
  std::string help(arg.get_help());
  std::vector<std::string> suffixes;
  if (!arg.get_env().empty()) {
    suffixes.push_back("[env: " + std::string(arg.get_env()) + "=" + env_value(arg.get_env()) + "]");
  }
  if (!arg.get_default().empty()) {
    suffixes.push_back("[default: " + std::string(arg.get_default()) + "]");
  }
  // Decided per argument: in a page using the next_line layout, an argument whose choices have no
  // help still gets the short "[possible values: ...]" note. The block and the note exclude each
  // other, so the values are not listed twice.
  bool block = next_line && has_value_help(arg);
  if ((!arg.get_choices().empty() || arg.get_type() == ValueType::boolean) && !block &&
      arg.get_kind() != Arg::Kind::flag) {
    std::string values = "[possible values: ";
    bool first = true;
    auto add = [&](std::string_view name) {
      if (!first) {
        values += ", ";
      }
      values += style.valid(name);
      first = false;
    };
    if (arg.get_type() == ValueType::boolean) {
      add("true");
      add("false");
    } else {
      for (const PossibleValue& p : arg.get_choices()) {
        add(p.name);
      }
    }
    values += "]";
    suffixes.push_back(values);
  }
  // The aligned layout has a single line per row, so the notes are joined to the help here and
  // extra stays empty.
  if (!next_line) {
    for (const std::string& suffix : suffixes) {
      if (!help.empty()) {
        help += ' ';
      }
      help += suffix;
    }
    row.help = std::move(help);
    return row;
  }
  row.help = std::move(help);
  if (block) {
    // The blank separator is added only when there is help above it; otherwise the block would
    // start with an empty line right under the spec.
    if (!row.help.empty()) {
      row.extra.emplace_back();
    }
    row.extra.push_back("Possible values:");
    std::size_t width = 0;
    for (const PossibleValue& p : arg.get_choices()) {
      width = std::max(width, p.name.size());
    }
    for (const PossibleValue& p : arg.get_choices()) {
      std::string line = "- " + style.valid(p.name);
      if (!p.help.empty()) {
        line += ':';
        // Pads after the colon so the descriptions align. For "low" and "medium" the width is 6:
        // "low:" is followed by 4 spaces and "medium:" by 1.
        line.append(width - p.name.size() + 1, ' ');
        line += p.help;
      }
      row.extra.push_back(std::move(line));
    }
  }
  if (!suffixes.empty()) {
    if (!row.help.empty() || !row.extra.empty()) {
      row.extra.emplace_back();
    }
    std::string joined;
    for (const std::string& suffix : suffixes) {
      if (!joined.empty()) {
        joined += ' ';
      }
      joined += suffix;
    }
    row.extra.push_back(std::move(joined));
  }
  return row;
}

// Rows for the built-in options, which have no Arg in the tree. The 2 in the width is the ", "
// between the spellings, so "-h, --help" counts as 10.
Row flag_row(std::string_view spec_short, std::string_view spec_long, std::string_view help, const Style& style) {
  Row row;
  row.width = spec_short.size() + 2 + spec_long.size();
  row.spec = style.literal(spec_short) + ", " + style.literal(spec_long);
  row.help = std::string(help);
  return row;
}

std::string path_name(const std::vector<Level>& path, const std::string& program) {
  std::string out = program;
  // Starts at 1 because the program name takes the place of the root command's own name.
  for (std::size_t i = 1; i < path.size(); ++i) {
    out += ' ';
    out += path[i].command->get_name();
  }
  return out;
}

bool visible(const VisibleArg& v) { return !v.arg->is_hidden(); }

}  // namespace

// The level points into the command tree instead of copying it, so the tree must outlive the level
// and must not gain arguments or subcommands meanwhile. The parent is only read during the call;
// nothing in the result refers to it.
Level make_level(const Command& command, const Level* parent) {
  Level level{&command, {}};
  level.args.reserve(command.get_args().size() + (parent != nullptr ? parent->args.size() : 0));
  for (const Arg& arg : command.get_args()) {
    level.args.push_back(VisibleArg{&arg, false, arg.get_short()});
  }
  if (parent == nullptr) {
    return level;
  }
  // The parent's list already includes what it inherited, so a global reaches any depth one level
  // at a time. Since the letter is taken from the parent's entry, a letter lost at one level stays
  // lost further down, even where no argument there uses it.
  for (const VisibleArg& up : parent->args) {
    if (!up.arg->is_global()) {
      continue;
    }
    bool shadowed = false;
    char letter = up.short_letter;
    for (const Arg& own : command.get_args()) {
      if (own.get_id() == up.arg->get_id()) {
        shadowed = true;
        break;
      }
      if (letter != 0 && own.get_short() == letter) {
        letter = 0;
      }
    }
    if (!shadowed) {
      level.args.push_back(VisibleArg{up.arg, true, letter});
    }
  }
  return level;
}

std::string Style::header(std::string_view text) const { return wrap(on, "1;36", text); }
std::string Style::literal(std::string_view text) const { return wrap(on, "32", text); }
std::string Style::error(std::string_view text) const { return wrap(on, "1;31", text); }
std::string Style::valid(std::string_view text) const { return wrap(on, "32", text); }
std::string Style::invalid(std::string_view text) const { return wrap(on, "31", text); }

// Differs from arg_spec in that a positional is always in angle brackets, required or not, and the
// short letter is left out.
std::string arg_display(const VisibleArg& v) {
  const Arg& arg = *v.arg;
  if (arg.get_kind() == Arg::Kind::positional) {
    std::string out = "<" + arg.get_value_name() + ">";
    if (arg.is_multiple()) {
      out += "...";
    }
    return out;
  }
  std::string out = "--" + arg.get_long();
  if (arg.get_kind() == Arg::Kind::option) {
    out += " <" + arg.get_value_name() + ">";
  }
  return out;
}

std::string usage_line(const std::vector<Level>& path, const std::string& program, const Style& style) {
  const Level& level = path.back();
  const Command& command = *level.command;
  std::string out = style.header("Usage:") + " " + style.literal(path_name(path, program));
  bool optional_options = true;  // -h/--help at least
  if (optional_options) {
    out += " [OPTIONS]";
  }
  std::vector<std::string_view> grouped;
  for (const ArgGroup& group : command.get_groups()) {
    for (std::string_view member : group.members) {
      grouped.push_back(member);
    }
  }
  // Members of a group are kept out of the list of required options, since a required group prints
  // its members together further down.
  auto in_group = [&](std::string_view id) {
    return std::find(grouped.begin(), grouped.end(), id) != grouped.end();
  };
  for (const VisibleArg& v : level.args) {
    if (v.arg->get_kind() == Arg::Kind::option && v.arg->is_required() && !in_group(v.arg->get_id())) {
      out += ' ' + style.literal("--" + v.arg->get_long()) + " <" + v.arg->get_value_name() + ">";
    }
  }
  for (const ArgGroup& group : command.get_groups()) {
    if (!group.required) {
      continue;
    }
    // Members appear in the group's order, joined by "|". A required group of options "url" and
    // "file" with default names reads "<--url <URL>|--file <FILE>>".
    std::string members;
    for (std::string_view id : group.members) {
      for (const VisibleArg& v : level.args) {
        if (v.arg->get_id() == id) {
          if (!members.empty()) {
            members += '|';
          }
          members += arg_display(v);
        }
      }
    }
    out += " <" + members + ">";
  }
  for (const VisibleArg& v : level.args) {
    if (v.arg->get_kind() == Arg::Kind::positional && !v.arg->is_hidden()) {
      out += ' ' + arg_spec(v);
    }
  }
  if (command.has_subcommands()) {
    out += command.is_subcommand_required() ? " <COMMAND>" : " [COMMAND]";
  }
  return out;
}

std::string help_page(const std::vector<Level>& path, bool long_form, const std::string& program,
                      const Style& style) {
  const Level& level = path.back();
  const Command& command = *level.command;
  std::string out;
  // The long about replaces the short one only in the long form and only if it is set; `-h` keeps
  // the short text.
  std::string_view about = long_form && !command.get_long_about().empty() ? command.get_long_about()
                                                                           : command.get_about();
  if (!about.empty()) {
    out += about;
    out += "\n\n";
  }
  out += usage_line(path, program, style);
  out += '\n';

  if (command.has_subcommands()) {
    std::vector<Row> rows;
    for (const Command& sub : command.get_subcommands()) {
      if (sub.is_hidden()) {
        continue;
      }
      Row row;
      row.width = sub.get_name().size();
      row.spec = style.literal(sub.get_name());
      row.help = std::string(sub.get_about());
      if (!sub.get_aliases().empty()) {
        std::string aliases = "[aliases: ";
        for (std::size_t i = 0; i < sub.get_aliases().size(); ++i) {
          if (i > 0) {
            aliases += ", ";
          }
          aliases += style.literal(sub.get_aliases()[i]);
        }
        aliases += "]";
        row.help += row.help.empty() ? aliases : " " + aliases;
      }
      rows.push_back(std::move(row));
    }
    // The tree holds no `help` subcommand, so its row is added by hand, after the declared ones.
    // Its width of 4 is the length of "help".
    Row help_row;
    help_row.width = 4;
    help_row.spec = style.literal("help");
    help_row.help = std::string(k_help_command_about);
    rows.push_back(std::move(help_row));
    out += '\n';
    out += style.header("Commands:");
    out += '\n';
    append_rows(out, rows, false);
  }

  // One visible argument with described choices, inherited globals included, switches the
  // arguments and options of the whole long page to the next_line layout. The short page stays
  // aligned, but long_differs is still set, so that its -h row points to '--help'.
  bool next_line = false;
  bool long_differs = !command.get_long_about().empty();
  for (const VisibleArg& v : level.args) {
    if (visible(v) && has_value_help(*v.arg)) {
      long_differs = true;
      if (long_form) {
        next_line = true;
      }
    }
  }

  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const VisibleArg& v : level.args) {
    if (!visible(v)) {
      continue;
    }
    (v.arg->get_kind() == Arg::Kind::positional ? positionals : options).push_back(arg_row(v, next_line, style));
  }
  // Three cases: with no difference between the forms the text is just "Print help"; otherwise
  // each form's text names the other one.
  std::string_view help_text = !long_differs ? k_help_short : long_form ? k_help_long_summary : k_help_short_more;
  options.push_back(flag_row("-h", "--help", help_text, style));
  // A path of one level is the root itself, the only place where the version option is listed.
  if (path.size() == 1 && !command.get_version().empty()) {
    options.push_back(flag_row("-V", "--version", k_version_help, style));
  }
  if (!positionals.empty()) {
    out += '\n';
    out += style.header("Arguments:");
    out += '\n';
    append_rows(out, positionals, next_line);
  }
  // This section needs no emptiness test, as the -h row is always in it.
  out += '\n';
  out += style.header("Options:");
  out += '\n';
  append_rows(out, options, next_line);
  return out;
}

std::string error_page(const std::vector<Level>& path, std::string_view message, const std::string& program,
                       const Style& style) {
  std::string out = style.error("error:");
  out += ' ';
  out += message;
  out += "\n\n";
  out += usage_line(path, program, style);
  out += "\n\nFor more information, try '";
  out += style.literal("--help");
  out += "'.\n";
  return out;
}

}  // namespace detail

std::string render_help(const Command& root, const std::vector<std::string_view>& path, bool long_form,
                        const ParseSettings& settings) {
  std::vector<detail::Level> levels;
  levels.push_back(detail::make_level(root, nullptr));
  for (std::string_view name : path) {
    const Command* sub = levels.back().command->find_subcommand(name);
    if (sub == nullptr) {
      // An unknown name ends the walk, and the page of the deepest command reached so far is
      // rendered. With an empty path that is the root.
      break;
    }
    // The new level is complete before push_back may move the vector's elements, and it keeps no
    // pointer to its parent, so growth leaves no dangling reference.
    levels.push_back(detail::make_level(*sub, &levels.back()));
  }
  // Only Color::always turns styles on here; Color::automatic gives plain text, just as
  // Color::never does.
  detail::Style style{settings.color == Color::always};
  return detail::help_page(levels, long_form, settings.program_name, style);
}

}  // namespace jx::cli::grammar
