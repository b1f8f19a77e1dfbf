/*
 * Declares the grammar of `jx article` and turns its parsed matches into one typed record. The
 * root command tree includes the grammar, and once parsing succeeds the top-level mapping hands
 * the matches below "article" to the mapper here. The two halves are joined only by strings: an
 * argument must be read under the name it was declared with, by an accessor that fits its kind. No
 * file or network access happens here; precedence between options and frontmatter appears only as
 * help text, and the records carry just what was typed.
 */
#include "cli/article.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

grammar::Command article_command() {
  // Required positionals are read back with the plain accessors and options with the `optional_`
  // ones, so changing whether an argument is required means changing its accessor and its record
  // field as well. The value type matters too: `top` is declared u32 and read with optional_u32.
  return Command::group("article", "Manage YouTrack Knowledge Base articles (pull / edit / push as Markdown)")
      .subcommand(Command::command("list", "List Knowledge Base articles")
                      .arg(Arg::option("project").help("Restrict to one project (short name, e.g. \"ABC\")"))
                      .arg(Arg::option("query").short_name('q').help(
                          "Free-text query, joined with --project when both are given"))
                      .arg(Arg::option("top", ValueType::u32).help("Return at most this many articles"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a table")))
      .subcommand(Command::command("inspect", "Inspect a single article (metadata + content preview)")
                      .arg(Arg::positional("article_id").required())
                      .arg(Arg::flag("full").help("Print the full content body (default: first 20 lines)"))
                      .arg(Arg::flag("json").help("Emit JSON instead of a formatted summary")))
      .subcommand(Command::command("pull", "Download one article to a local Markdown file with YAML frontmatter")
                      .arg(Arg::positional("article_id").required())
                      .arg(Arg::option("out", ValueType::path)
                               .help("Output path. Default: ./<id>.md in the current directory"))
                      .arg(Arg::flag("overwrite").help("Overwrite the output file if it already exists")))
      .subcommand(
          Command::command("push", "Push edits from a local Markdown file back to YouTrack")
              .arg(Arg::positional("file", ValueType::path)
                       .required()
                       .help("Markdown file produced by `jx article pull` (or `create`)"))
              .arg(Arg::flag("ignore_stale")
                       .help("Push even when the remote `updated` is newer than the local snapshot (default: "
                             "refuse, to avoid clobbering a concurrent edit). The flag is `--ignore-stale` rather "
                             "than `--force` to match the no-force-flag rule"))
              .arg(Arg::flag("json").help("Emit JSON instead of a status line")))
      .subcommand(
          Command::command("create", "Create a new article from a local Markdown file")
              .arg(Arg::positional("file", ValueType::path)
                       .required()
                       .help("Local Markdown file. Frontmatter is optional; if `project:` is set in frontmatter "
                             "and `--project` is omitted, the frontmatter wins"))
              .arg(Arg::option("project").help("Project short name. Overrides any `project:` in the file's frontmatter"))
              .arg(Arg::option("parent").help("Parent article id (creates a nested article). Overrides `parent:` in "
                                              "the file's frontmatter if both are present"))
              .arg(Arg::option("summary").help("Override the `summary:` frontmatter field (or use the first H1 of "
                                               "the body if no frontmatter exists)"))
              .arg(Arg::flag("json").help("Emit JSON instead of a status line")))
      .subcommand(Command::command("delete", "Delete an article")
                      .arg(Arg::positional("article_id").required())
                      .arg(Arg::flag("yes").short_name('y').help("Skip the confirmation prompt")));
}

// Takes the chosen subcommand out of the matches and compares its name with each one declared
// above. The records are filled by position, so the arguments must follow the field order of the
// structs. For example, `push a.md --json` gives a Push with file a.md, ignore_stale false and
// json true.
ArticleCommands map_article(grammar::Matches& matches) {
  auto [name, m] = matches.take_subcommand();
  if (name == "list") {
    return {ArticleCommands::List{
        {m.optional_text("project"), m.optional_text("query"), m.optional_u32("top"), m.flag("json")}}};
  }
  if (name == "inspect") {
    return {ArticleCommands::Inspect{{m.text("article_id"), m.flag("full"), m.flag("json")}}};
  }
  if (name == "pull") {
    return {ArticleCommands::Pull{{m.text("article_id"), m.optional_path("out"), m.flag("overwrite")}}};
  }
  // The two flags are both bool, so swapping them would still compile and quietly change the
  // meaning.
  if (name == "push") {
    return {ArticleCommands::Push{{m.path("file"), m.flag("ignore_stale"), m.flag("json")}}};
  }
  // Three optional texts stand side by side in the order project, parent, summary. An absent one
  // stays empty here, so later code can tell "not given" from a given value.
  if (name == "create") {
    return {ArticleCommands::Create{{m.path("file"), m.optional_text("project"), m.optional_text("parent"),
                                     m.optional_text("summary"), m.flag("json")}}};
  }
  if (name == "delete") {
    return {ArticleCommands::Delete{{m.text("article_id"), m.flag("yes")}}};
  }
  // Reached when a name has no branch above, so a new subcommand needs both a declaration and a
  // branch. Cli::try_parse catches the exception and turns it into an exit result.
  throw grammar::MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
