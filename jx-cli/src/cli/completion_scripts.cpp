// Completion scripts for bash, elvish, fish, PowerShell and zsh, generated from the grammar tree.
//
// Every script knows, per command path, the subcommands (aliases included) and the options
// accepted there (globals included); it finds the path from the words typed so far, offers the
// possible values after an option that has them and file names after a path option.
#include <string>
#include <vector>

#include "cli/completions.hpp"
#include "cli/grammar_detail.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;
using grammar::detail::Level;
using grammar::detail::VisibleArg;

namespace {

// One option as the generators see it. A short_letter of 0 means there is no short form, and the
// generators test for that before writing one; long_name is written without a test. PowerShell and
// elvish list option names and never look at the value fields.
struct Option {
  char short_letter = 0;
  std::string long_name;  // without dashes
  std::string help;
  bool takes_value = false;
  // Read by the zsh generator alone, where it decides between a star and an exclusion list.
  bool repeatable = false;
  bool is_path = false;
  // Takes precedence over is_path in the bash, zsh and fish generators: an option with choices
  // offers those and no file names.
  std::vector<std::string> choices;
};

struct Sub {
  std::string name;
  std::vector<std::string> aliases;
  std::string about;
};

// One command of the tree with everything a script needs.
struct Node {
  std::vector<std::string> path;  // names from the root, the root's name first
  std::vector<Option> options;
  std::vector<Sub> subcommands;
  bool has_positionals = false;
  std::vector<std::size_t> children;  // indices into the node list, parallel to subcommands (help excluded)
};

// Appends a node for the command, then recurses into its visible subcommands, so a parent comes
// before its children and the root lands at index 0, which bash, zsh and typed_paths rely on. The
// local level is handed to the children as their parent and stays alive for the whole recursion.
void collect(const Command& command, const Level* parent, std::vector<std::string> path, std::vector<Node>& nodes) {
  Level level = grammar::detail::make_level(command, parent);
  // The node is reached by index throughout, since the recursive calls append to the same vector
  // and may move its elements; a reference taken here would dangle.
  std::size_t index = nodes.size();
  nodes.emplace_back();
  nodes[index].path = path;
  for (const VisibleArg& v : level.args) {
    const Arg& arg = *v.arg;
    if (arg.is_hidden()) {
      continue;
    }
    if (arg.get_kind() == Arg::Kind::positional) {
      nodes[index].has_positionals = true;
      continue;
    }
    Option option;
    option.short_letter = v.short_letter;
    option.long_name = arg.get_long();
    option.help = std::string(arg.get_help());
    option.takes_value = arg.takes_value();
    // A counted flag such as -vv may be repeated just like an option that collects several values.
    option.repeatable = arg.get_kind() == Arg::Kind::count || arg.is_multiple();
    option.is_path = arg.get_type() == ValueType::path;
    for (const grammar::PossibleValue& p : arg.get_choices()) {
      option.choices.emplace_back(p.name);
    }
    // Flags carry ValueType::boolean as well, so takes_value() is what separates an option
    // expecting true or false from a plain switch.
    if (arg.get_type() == ValueType::boolean && arg.takes_value()) {
      option.choices = {"true", "false"};
    }
    nodes[index].options.push_back(std::move(option));
  }
  // Help and version are not read from the argument list but added here by hand. The braces fill
  // Option by position, so reordering its fields changes what these two lines mean.
  nodes[index].options.push_back(Option{'h', "help", "Print help", false, false, false, {}});
  if (parent == nullptr && !command.get_version().empty()) {
    nodes[index].options.push_back(Option{'V', "version", "Print version", false, false, false, {}});
  }
  for (const Command& sub : command.get_subcommands()) {
    if (sub.is_hidden()) {
      continue;
    }
    Sub s{std::string(sub.get_name()), {}, std::string(sub.get_about())};
    for (std::string_view alias : sub.get_aliases()) {
      s.aliases.emplace_back(alias);
    }
    nodes[index].subcommands.push_back(std::move(s));
  }
  // Help goes in after the real subcommands, so that children[k] still belongs to subcommands[k]
  // for k below children.size(). Code that follows children must loop up to that size, since help
  // has no node.
  if (command.has_subcommands()) {
    nodes[index].subcommands.push_back(Sub{"help", {}, std::string(grammar::detail::k_help_command_about)});
  }
  for (const Command& sub : command.get_subcommands()) {
    if (sub.is_hidden()) {
      continue;
    }
    std::vector<std::string> child_path = path;
    child_path.emplace_back(sub.get_name());
    // The child's index is the current size, because collect() appends its own node first.
    // Recording it after the recursion would give an index past the child's whole subtree.
    nodes[index].children.push_back(nodes.size());
    collect(sub, &level, std::move(child_path), nodes);
  }
}

// Starts the paths with bin_name instead of the root command's own name, so the generated
// identifiers and path comparisons follow the name the script is registered for.
std::vector<Node> tree(const Command& root, std::string_view bin_name) {
  std::vector<Node> nodes;
  collect(root, nullptr, {std::string(bin_name)}, nodes);
  return nodes;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

// The text to look for must not be empty, as the search would then match at the same spot again
// and again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips what was just inserted. Without this, turning ' into '\'' would find the quotes of its
    // own replacement and never finish.
    at += to.size();
  }
  return text;
}

// Shell identifiers from a path: "jx__auth__login".
std::string ident(const std::vector<std::string>& path) {
  std::string out = join(path, "__");
  for (char& c : out) {
    // Dashes in command names become underscores, so {"jx", "dry-run"} gives "jx__dry_run".
    if (c == '-') {
      c = '_';
    }
  }
  return out;
}

// Without a newline, find() returns npos and substr() keeps the whole text. The quoting helpers
// use this to keep a multi-line help text from breaking a one-line script entry.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// A command path as typed (the binary first) and the node it reaches.
struct Key {
  std::vector<std::string> words;
  std::size_t node;
};

// Every path a user can type, aliases included, shorter paths first.
std::vector<Key> typed_paths(const std::vector<Node>& nodes, std::string_view bin) {
  // A breadth-first walk in which the result doubles as the work queue. With auth (alias a)
  // holding login, the keys come out as jx, jx auth, jx a, jx auth login, jx a login; both
  // spellings lead to the same node indices. PowerShell and elvish look up the words as typed and
  // so need an entry for each spelling.
  std::vector<Key> keys{{{std::string(bin)}, 0}};
  // The size is read again on each round because the body appends to keys. The node reference
  // below points into nodes, which does not change, so it survives that growth.
  for (std::size_t at = 0; at < keys.size(); ++at) {
    const Node& node = nodes[keys[at].node];
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      std::vector<std::string> names{node.subcommands[k].name};
      names.insert(names.end(), node.subcommands[k].aliases.begin(), node.subcommands[k].aliases.end());
      for (const std::string& name : names) {
        // The words are copied before push_back, which may move the elements of keys.
        std::vector<std::string> words = keys[at].words;
        words.push_back(name);
        keys.push_back(Key{std::move(words), node.children[k]});
      }
    }
  }
  return keys;
}

// ---- bash

std::string bash(const std::vector<Node>& nodes, std::string_view bin) {
  // The emitted function works in two steps: a loop over the words before the cursor advances cmd
  // through the command tree, then a case on cmd offers what that node accepts. Both steps build
  // their labels with ident(), so they must keep using the same form.
  std::string fn = "_" + ident({std::string(bin)});
  std::string out;
  out += fn + "() {\n";
  out += "    local i cur prev opts cmd\n";
  out += "    COMPREPLY=()\n";
  out += "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n";
  out += "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n";
  out += "    cmd=\"\"\n";
  out += "    opts=\"\"\n\n";
  out += "    for i in \"${COMP_WORDS[@]:0:COMP_CWORD}\"; do\n";
  out += "        case \"${cmd},${i}\" in\n";
  // While cmd is still empty, the label ",$1" matches the command name, which bash passes as the
  // first argument. That moves cmd to the root's identifier.
  out += "            \",$1\")\n                cmd=\"" + ident(nodes[0].path) + "\"\n                ;;\n";
  for (const Node& node : nodes) {
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const Sub& sub = node.subcommands[k];
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      for (const std::string& name : names) {
        // The label holds the name as typed, dashes included, while the new cmd is the identifier
        // of the canonical path. With alias a for auth, both "jx,auth" and "jx,a" set cmd to
        // jx__auth, so the second case needs one branch per node.
        out += "            " + ident(node.path) + "," + name + ")\n                cmd=\"" +
               ident(nodes[node.children[k]].path) + "\"\n                ;;\n";
      }
    }
  }
  // Options, values and other unknown words leave cmd as it is: for "jx --verbose auth", cmd goes
  // jx, jx, jx__auth.
  out += "            *)\n                ;;\n        esac\n    done\n\n";
  out += "    case \"${cmd}\" in\n";
  for (const Node& node : nodes) {
    std::vector<std::string> words;
    for (const Option& o : node.options) {
      if (o.short_letter != 0) {
        words.push_back(std::string("-") + o.short_letter);
      }
      words.push_back("--" + o.long_name);
    }
    for (const Sub& sub : node.subcommands) {
      words.push_back(sub.name);
      words.insert(words.end(), sub.aliases.begin(), sub.aliases.end());
    }
    out += "        " + ident(node.path) + ")\n";
    out += "            opts=\"" + join(words, " ") + "\"\n";
    // Comes before the look at the previous word, so a word starting with a dash gets the option
    // list even right after an option that wants a value.
    out += "            if [[ ${cur} == -* ]] ; then\n";
    out += "                COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
    out += "                return 0\n";
    out += "            fi\n";
    out += "            case \"${prev}\" in\n";
    // Builds the branches on the previous word. An option with both forms gives a label such as
    // --output|-o, and its branch returns at once so that the general word list is not offered in
    // place of a value.
    for (const Option& o : node.options) {
      if (!o.takes_value) {
        continue;
      }
      std::string names = "--" + o.long_name;
      if (o.short_letter != 0) {
        names += std::string("|-") + o.short_letter;
      }
      std::string action;
      if (!o.choices.empty()) {
        action = "COMPREPLY=($(compgen -W \"" + join(o.choices, " ") + "\" -- \"${cur}\"))";
      } else if (o.is_path) {
        action = "COMPREPLY=($(compgen -f \"${cur}\"))";
      } else {
        // With no candidates from here, the bashdefault and default settings of the registration
        // below let bash fall back to its own completion.
        action = "COMPREPLY=()";
      }
      out += "                " + names + ")\n                    " + action + "\n                    return 0\n"
             "                    ;;\n";
    }
    // When the previous word expects no value, control leaves the inner case and reaches the
    // general list of options and subcommands below it.
    out += "                *)\n                    COMPREPLY=()\n                    ;;\n";
    out += "            esac\n";
    out += "            COMPREPLY=( $(compgen -W \"${opts}\" -- \"${cur}\") )\n";
    out += "            return 0\n";
    out += "            ;;\n";
  }
  out += "    esac\n}\n\n";
  // The nosort setting exists from bash 4.4 on, and older shells would reject the registration.
  // Version 4.3 fails both halves of the test and takes the else branch; 5.0 passes through the
  // second half.
  out += "if [[ \"${BASH_VERSINFO[0]}\" -eq 4 && \"${BASH_VERSINFO[1]}\" -ge 4 || \"${BASH_VERSINFO[0]}\" -gt 4 ]]; then\n";
  out += "    complete -F " + fn + " -o nosort -o bashdefault -o default " + std::string(bin) + "\n";
  out += "else\n";
  out += "    complete -F " + fn + " -o bashdefault -o default " + std::string(bin) + "\n";
  out += "fi\n";
  return out;
}

// ---- zsh

std::string zsh_quote(const std::string& text) { return replace_all(text, "'", "'\\''"); }

// Prepares help text for the bracketed part of an _arguments spec. Backslashes are doubled first,
// since the later steps add backslashes that must stay single; shell quoting comes last for the
// same reason. "Set [a:b]" becomes "Set \[a\:b\]".
std::string zsh_help(const std::string& text) {
  std::string out = first_line(text);
  out = replace_all(out, "\\", "\\\\");
  out = replace_all(out, "[", "\\[");
  out = replace_all(out, "]", "\\]");
  out = replace_all(out, ":", "\\:");
  return zsh_quote(out);
}

// Gives the action part of a value spec: a parenthesised word list for choices, otherwise a
// completion function.
std::string zsh_value_action(const Option& o) {
  if (!o.choices.empty()) {
    return "(" + join(o.choices, " ") + ")";
  }
  return o.is_path ? "_files" : "_default";
}

// Writes the _arguments call for one node and, when it has subcommands, a case on the chosen one
// whose branches are filled by calling itself for the children. The result is one nested zsh
// function body instead of a function per command.
void zsh_arguments(const std::vector<Node>& nodes, std::size_t index, int depth, std::string& out) {
  const Node& node = nodes[index];
  std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
  out += indent + "_arguments \"${_arguments_options[@]}\" : \\\n";
  for (const Option& o : node.options) {
    std::string help = zsh_help(o.help);
    std::string value;
    if (o.takes_value) {
      // The value part has the form :message:action, with the long name as the message, for
      // example ":output:_files".
      value = ":" + zsh_quote(o.long_name) + ":" + zsh_value_action(o);
    }
    std::string star = o.repeatable ? "*" : "";
    if (o.short_letter != 0) {
      // An option that may appear once excludes both of its own spellings after use; a repeatable
      // one gets a star instead. A path option -o/--output yields '(-o
      // --output)-o+[...]:output:_files' and the same with --output=, where + and = allow the
      // value in the same word or the next.
      std::string exclusion = o.repeatable ? "" : "(-" + std::string(1, o.short_letter) + " --" + o.long_name + ")";
      out += indent + "'" + exclusion + star + "-" + o.short_letter + (o.takes_value ? "+" : "") + "[" + help + "]" +
             value + "' \\\n";
      out += indent + "'" + exclusion + star + "--" + o.long_name + (o.takes_value ? "=" : "") + "[" + help + "]" +
             value + "' \\\n";
    } else {
      out += indent + "'" + star + "--" + o.long_name + (o.takes_value ? "=" : "") + "[" + help + "]" + value +
             "' \\\n";
    }
  }
  if (node.has_positionals) {
    out += indent + "'*::args:_default' \\\n";
  }
  if (!node.subcommands.empty()) {
    std::string id = ident(node.path);
    // These two specs split the work: the first completes the subcommand's name through the
    // _commands function that zsh() writes later, the second sets state to this node's identifier
    // for the case below.
    out += indent + "\":: :_" + id + "_commands\" \\\n";
    out += indent + "\"*::: :->" + id + "\" \\\n";
  }
  out += indent + "&& ret=0\n";
  if (node.subcommands.empty()) {
    return;
  }
  std::string id = ident(node.path);
  out += indent + "case $state in\n";
  out += indent + "    (" + id + ")\n";
  // The rest spec has cut words down to what follows the subcommand. Putting the subcommand back
  // in front gives the nested _arguments call a command word at the head, and CURRENT has to move
  // by one to keep pointing at the cursor's word.
  out += indent + "        words=($line[1] \"${words[@]}\")\n";
  out += indent + "        (( CURRENT += 1 ))\n";
  out += indent + "        curcontext=\"${curcontext%:*:*}:" + id + "-command-$line[1]:\"\n";
  out += indent + "        case $line[1] in\n";
  for (std::size_t k = 0; k < node.children.size(); ++k) {
    const Sub& sub = node.subcommands[k];
    std::vector<std::string> names{sub.name};
    names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
    // The aliases share one branch with the name, as in (auth|a). Help gets no branch, since the
    // loop stops at the last child.
    out += indent + "            (" + join(names, "|") + ")\n";
    // Four more levels are 16 columns, which places the child's lines at the depth of the ;; that
    // closes its branch.
    zsh_arguments(nodes, node.children[k], depth + 4, out);
    out += indent + "                ;;\n";
  }
  out += indent + "        esac\n";
  out += indent + "        ;;\n";
  out += indent + "esac\n";
}

// Writes the main function with the whole tree inside, then one _commands helper for each node
// that has subcommands. The helpers may follow the main function because zsh resolves their names
// when they are called.
std::string zsh(const std::vector<Node>& nodes, std::string_view bin) {
  std::string root = ident(nodes[0].path);
  std::string out;
  out += "#compdef " + std::string(bin) + "\n\n";
  out += "autoload -U is-at-least\n\n";
  out += "_" + root + "() {\n";
  out += "    typeset -A opt_args\n";
  out += "    typeset -a _arguments_options\n";
  out += "    local ret=1\n\n";
  out += "    if is-at-least 5.2; then\n";
  // The -C setting lets the state actions change curcontext, which is why the function makes a
  // local copy of it below. The -S setting stops option completion after a bare -- and is passed
  // only where the version test succeeds.
  out += "        _arguments_options=(-s -S -C)\n";
  out += "    else\n";
  out += "        _arguments_options=(-s -C)\n";
  out += "    fi\n\n";
  out += "    local context curcontext=\"$curcontext\" state line\n";
  zsh_arguments(nodes, 0, 1, out);
  out += "}\n\n";
  for (const Node& node : nodes) {
    if (node.subcommands.empty()) {
      continue;
    }
    std::string id = ident(node.path);
    // Defines the helper only if no function of that name exists, so a definition loaded earlier
    // stays in force.
    out += "(( $+functions[_" + id + "_commands] )) ||\n";
    out += "_" + id + "_commands() {\n";
    out += "    local commands; commands=(\n";
    for (const Sub& sub : node.subcommands) {
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      for (const std::string& name : names) {
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) on a long chain of + here.
        out += '\'';
        // _describe splits an entry at its first unescaped colon, so colons in the name are
        // escaped and those in the description can stay. The name is escaped before it is quoted.
        out += zsh_quote(replace_all(name, ":", "\\:"));
        out += ':';
        out += zsh_quote(first_line(sub.about));
        out += "' \\\n";
      }
    }
    out += "    )\n";
    out += "    _describe -t commands '" + zsh_quote(join(node.path, " ")) + " commands' commands \"$@\"\n";
    out += "}\n";
  }
  // Covers both ways of loading. When zsh autoloads the script as the completion function itself,
  // the first call must already complete, so the function is run; when the script is sourced, it
  // is registered with compdef.
  out += "\nif [ \"$funcstack[1]\" = \"_" + root + "\" ]; then\n";
  out += "    _" + root + " \"$@\"\n";
  out += "else\n";
  out += "    compdef _" + root + " " + std::string(bin) + "\n";
  out += "fi\n";
  return out;
}

// ---- fish

std::string fish_quote(const std::string& text) {
  // The backslash goes first: in the other order, the one added before a quote would itself be
  // doubled and the quote would end the string. "it's" becomes 'it\'s'.
  return "'" + replace_all(replace_all(first_line(text), "\\", "\\\\"), "'", "\\'") + "'";
}

std::string fish(const std::vector<Node>& nodes, std::string_view bin) {
  // The emitted helper reduces the typed words to a canonical path, and each complete line below
  // carries a condition comparing that path with its node's. The rules are thus independent of
  // each other and of their order.
  std::string fn = "__fish_" + ident({std::string(bin)}) + "_path";
  std::string out;
  out += "# The command path of the words typed so far, e.g. \"" + std::string(bin) + " auth login\".\n";
  out += "function " + fn + "\n";
  out += "    set -l words (commandline -opc)\n";
  out += "    set -l path " + fish_quote(std::string(bin)) + "\n";
  out += "    for word in $words[2..-1]\n";
  out += "        switch \"$path $word\"\n";
  for (const Node& node : nodes) {
    for (std::size_t k = 0; k < node.children.size(); ++k) {
      const Sub& sub = node.subcommands[k];
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      for (const std::string& name : names) {
        // An alias is folded into the canonical name as soon as it is met: "jx a" sets the path to
        // "jx auth", and a following login is then matched as "jx auth login". Words without a
        // case, such as options, leave the path alone.
        out += "            case " + fish_quote(join(node.path, " ") + " " + name) + "\n";
        out += "                set path " + fish_quote(join(nodes[node.children[k]].path, " ")) + "\n";
      }
    }
  }
  out += "        end\n";
  out += "    end\n";
  out += "    echo $path\n";
  out += "end\n\n";
  // Turns file names off for the whole command; the -F on path options and on commands with
  // positionals turns them on again where they make sense.
  out += "complete -c " + std::string(bin) + " -f\n";
  for (const Node& node : nodes) {
    // The path is in single quotes inside the double-quoted condition, so a path with spaces
    // reaches test as one argument. The helper's output also stays one argument, as fish splits
    // command substitutions at newlines, not spaces.
    std::string condition = "-n \"test (" + fn + ") = " + fish_quote(join(node.path, " ")) + "\"";
    for (const Option& o : node.options) {
      std::string line = "complete -c " + std::string(bin) + " " + condition;
      if (o.short_letter != 0) {
        line += std::string(" -s ") + o.short_letter;
      }
      line += " -l " + o.long_name;
      if (o.takes_value) {
        line += " -r";
        if (!o.choices.empty()) {
          line += " -f -a " + fish_quote(join(o.choices, " "));
        } else if (o.is_path) {
          line += " -F";
        }
      }
      if (!o.help.empty()) {
        line += " -d " + fish_quote(o.help);
      }
      out += line + "\n";
    }
    // Aliases are offered here as candidates of their own with the same description, unlike in
    // PowerShell and elvish, which accept them in the path but list the main name.
    for (const Sub& sub : node.subcommands) {
      std::vector<std::string> names{sub.name};
      names.insert(names.end(), sub.aliases.begin(), sub.aliases.end());
      for (const std::string& name : names) {
        out += "complete -c " + std::string(bin) + " " + condition + " -f -a " + fish_quote(name) + " -d " +
               fish_quote(sub.about) + "\n";
      }
    }
    if (node.has_positionals) {
      out += "complete -c " + std::string(bin) + " " + condition + " -F\n";
    }
  }
  return out;
}

// ---- PowerShell

std::string ps_quote(const std::string& text) { return "'" + replace_all(first_line(text), "'", "''") + "'"; }

// The emitted block joins the leading plain words with semicolons and switches on the result.
// Since typed_paths() supplies a case for each spelling, no step is needed to turn aliases into
// names.
std::string powershell(const std::vector<Node>& nodes, std::string_view bin) {
  std::string out;
  out += "using namespace System.Management.Automation\n";
  out += "using namespace System.Management.Automation.Language\n\n";
  out += "Register-ArgumentCompleter -Native -CommandName " + ps_quote(std::string(bin)) + " -ScriptBlock {\n";
  out += "    param($wordToComplete, $commandAst, $cursorPosition)\n\n";
  out += "    $commandElements = $commandAst.CommandElements\n";
  out += "    $command = @(\n";
  out += "        " + ps_quote(std::string(bin)) + "\n";
  out += "        for ($i = 1; $i -lt $commandElements.Count; $i++) {\n";
  out += "            $element = $commandElements[$i]\n";
  out += "            if ($element -isnot [StringConstantExpressionAst] -or\n";
  out += "                $element.StringConstantType -ne [StringConstantType]::BareWord -or\n";
  // The path ends at the first option or at the word being completed. For "jx auth lo" with the
  // cursor at the end, lo is left out and the key is "jx;auth", whose case then offers login.
  out += "                $element.Value.StartsWith('-') -or\n";
  out += "                $element.Value -eq $wordToComplete) {\n";
  out += "                break\n";
  out += "            }\n";
  out += "            $element.Value\n";
  out += "        }) -join ';'\n\n";
  out += "    $completions = @(switch ($command) {\n";
  const std::vector<Key> keys = typed_paths(nodes, bin);
  for (const Key& key : keys) {
    const Node& node = nodes[key.node];
    out += "        " + ps_quote(join(key.words, ";")) + " {\n";
    for (const Option& o : node.options) {
      // CompletionResult does not accept an empty tooltip, so an option without help shows its
      // long name.
      std::string help = ps_quote(o.help.empty() ? o.long_name : o.help);
      if (o.short_letter != 0) {
        std::string s = std::string("-") + o.short_letter;
        out += "            [CompletionResult]::new(" + ps_quote(s) + ", " + ps_quote(s) +
               ", [CompletionResultType]::ParameterName, " + help + ")\n";
      }
      std::string l = "--" + o.long_name;
      out += "            [CompletionResult]::new(" + ps_quote(l) + ", " + ps_quote(l) +
             ", [CompletionResultType]::ParameterName, " + help + ")\n";
    }
    for (const Sub& sub : node.subcommands) {
      out += "            [CompletionResult]::new(" + ps_quote(sub.name) + ", " + ps_quote(sub.name) +
             ", [CompletionResultType]::ParameterValue, " + ps_quote(sub.about) + ")\n";
    }
    out += "            break\n";
    out += "        }\n";
  }
  out += "    })\n\n";
  // The cases list everything for the path without regard to the typed prefix; narrowing to it
  // happens here, once.
  out += "    $completions.Where{ $_.CompletionText -like \"$wordToComplete*\" } |\n";
  out += "        Sort-Object -Property ListItemText\n";
  out += "}\n";
  return out;
}

// ---- elvish

std::string elvish_quote(const std::string& text) { return "'" + replace_all(first_line(text), "'", "''") + "'"; }

// Builds a map from semicolon-joined paths to functions that print candidates, then calls the
// entry for the typed path. As in PowerShell, aliases are covered by having keys of their own.
std::string elvish(const std::vector<Node>& nodes, std::string_view bin) {
  std::string out;
  out += "use builtin;\n";
  out += "use str;\n\n";
  out += "set edit:completion:arg-completer[" + std::string(bin) + "] = {|@words|\n";
  out += "    fn spaces {|n|\n";
  out += "        builtin:repeat $n ' ' | str:join ''\n";
  out += "    }\n";
  out += "    fn cand {|text desc|\n";
  // Pads the name so that short ones have their descriptions aligned: auth is 4 columns wide and
  // gets one space plus 10 more.
  out += "        edit:complex-candidate $text &display=$text' '(spaces (- 14 (wcswidth $text)))$desc\n";
  out += "    }\n";
  out += "    var command = " + elvish_quote(std::string(bin)) + "\n";
  // The slice drops the command itself and the last word, which is the one still being completed.
  out += "    for word $words[1..-1] {\n";
  out += "        if (str:has-prefix $word '-') {\n";
  out += "            break\n";
  out += "        }\n";
  out += "        set command = $command';'$word\n";
  out += "    }\n";
  out += "    var completions = [\n";
  const std::vector<Key> keys = typed_paths(nodes, bin);
  for (const Key& key : keys) {
    const Node& node = nodes[key.node];
    out += "        &" + elvish_quote(join(key.words, ";")) + "= {\n";
    for (const Option& o : node.options) {
      std::string help = elvish_quote(o.help);
      if (o.short_letter != 0) {
        out += "            cand -" + std::string(1, o.short_letter) + " " + help + "\n";
      }
      out += "            cand --" + o.long_name + " " + help + "\n";
    }
    for (const Sub& sub : node.subcommands) {
      out += "            cand " + sub.name + " " + elvish_quote(sub.about) + "\n";
    }
    out += "        }\n";
  }
  out += "    ]\n";
  out += "    $completions[$command]\n";
  out += "}\n";
  return out;
}

}  // namespace

// The grammar is walked once, up front; the five generators work from the node list alone and
// never touch the Command tree.
std::string generate_completions(Shell shell, const grammar::Command& root, std::string_view bin_name) {
  std::vector<Node> nodes = tree(root, bin_name);
  switch (shell) {
    case Shell::bash:
      return bash(nodes, bin_name);
    case Shell::elvish:
      return elvish(nodes, bin_name);
    case Shell::fish:
      return fish(nodes, bin_name);
    case Shell::powershell:
      return powershell(nodes, bin_name);
    case Shell::zsh:
      return zsh(nodes, bin_name);
  }
  // Reached only by a value outside the enumerators, as each case above returns; the result is
  // then an empty script.
  return {};
}

}  // namespace jx::cli
