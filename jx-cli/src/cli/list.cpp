/*
 * Declares the grammar of the `list` and `search` commands and turns their parse results into
 * typed argument records. Each command builder is paired with a mapping function that reads the
 * values back by the same string ids, so an id has to be changed on both sides. Conflicts between
 * options are settled by the grammar before the mapping runs. One table of grouping values
 * supplies the accepted choices, the default and the text form of the enumeration.
 */
#include "cli/list.hpp"

namespace jx::cli {

using grammar::Arg;
using grammar::Command;
using grammar::ValueType;

namespace {
// The default of --group-by is the first value of the set.
constexpr grammar::PossibleValue k_group_by[] = {
    {"project", "Group rows by project (extracted from the issue id prefix). Default"},
    {"none", "Preserve the server's response order; no grouping"},
};
}  // namespace

// The enumerator's number is the index into the table, so 0 gives "project" and 1 gives "none".
// Table and enumeration must keep the same order and length, as the index is not checked.
std::string_view to_string(ListGroupBy value) { return k_group_by[static_cast<std::size_t>(value)].name; }

// A raw query excludes the sprint, assignee and type filters, and each exclusion is declared on
// both options. `include_resolved` is not part of it and may accompany a query. `top` and `skip`
// can be combined, but neither goes with `all`, which is hidden yet still parsed and mapped.
grammar::Command list_command() {
  return Command::command("list", "List issues with optional filters")
      .arg(Arg::option("sprint")
               .short_name('s')
               .help("Sprint name to filter by")
               .conflicts_with("query"))
      .arg(Arg::option("assignee")
               .short_name('a')
               .help("Assignee filter (\"me\", \"unassigned\", or a username)")
               .conflicts_with("query"))
      .arg(Arg::option("issue_type")
               .short_name('t')
               .long_name("type")
               .help("Issue type filter (e.g. Bug, Task)")
               .conflicts_with("query"))
      .arg(Arg::option("query")
               .short_name('q')
               .help("Raw YouTrack search query (bypasses --sprint / --assignee / --type)")
               .conflicts_with("sprint")
               .conflicts_with("assignee")
               .conflicts_with("issue_type"))
      .arg(Arg::option("top", ValueType::u32)
               .help("Return at most this many issues in a single request (disables auto-pagination)")
               .conflicts_with("all"))
      .arg(Arg::option("skip", ValueType::u32)
               .help("Skip this many issues before returning the page (disables auto-pagination)")
               .conflicts_with("all"))
      .arg(Arg::flag("all")
               .hidden()
               .help("No-op: auto-pagination is now the default. Kept for backwards compatibility")
               .conflicts_with("top")
               .conflicts_with("skip"))
      .arg(Arg::flag("include_resolved")
               .help("Include resolved (closed) issues. Default hides them via the `#Unresolved` filter"))
      .arg(Arg::option("group_by")
               .choices(std::vector<grammar::PossibleValue>(std::begin(k_group_by), std::end(k_group_by)))
               .default_value(k_group_by[0].name)
               .help("Group rows by the given key before rendering. Default groups by project"))
      .arg(Arg::flag("custom_fields")
               .help("In --json output, also include the raw `customFields` array per issue. Custom fields are "
                     "always emitted as flattened top-level keys; this flag adds the original array on top, it "
                     "does not replace the flattened keys"))
      .arg(Arg::flag("json").help("Emit JSON instead of a table"));
}

// Takes the query as bare words, so `search login error` gives the list "login", "error" and not
// one text as `list --query` does.
grammar::Command search_command() {
  return Command::command("search", "Free-text issue search (shorthand for `list --query`)")
      .arg(Arg::positional("query").required().multiple().help("Free-text search; joined with spaces if multiple words"))
      .arg(Arg::option("top", ValueType::u32).help("Maximum number of issues to return"))
      .arg(Arg::flag("json").help("Emit JSON instead of a table"));
}

// Values follow the member order of ListArgs; `top` and `skip` have the same type, so a swap would
// compile unnoticed.
ListArgs map_list(grammar::Matches& m) {
  return ListArgs{m.optional_text("sprint"),
                  m.optional_text("assignee"),
                  m.optional_text("issue_type"),
                  m.optional_text("query"),
                  m.optional_u32("top"),
                  m.optional_u32("skip"),
                  m.flag("all"),
                  m.flag("include_resolved"),
                  m.choice<ListGroupBy>("group_by"),
                  m.flag("custom_fields"),
                  m.flag("json")};
}

// The words are passed on unjoined.
SearchArgs map_search(grammar::Matches& m) {
  return SearchArgs{m.texts("query"), m.optional_u32("top"), m.flag("json")};
}

}  // namespace jx::cli
