// The `jx issue` subtree: nineteen subcommands declared as data, and the mapping of a parse
// result into IssueCommands. The grammar checks forms only (required values, number ranges,
// exclusions); every check against content is the issue handler's.
#include "cli/issue.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace jx::cli {
namespace {

using grammar::Arg;
using grammar::Command;
using grammar::Matches;
using grammar::MappingError;
using grammar::ValueType;

// Unsigned 64-bit to match the `ValueType::u64` of `limit` and the `sub.u64("limit")` that reads
// it back; a change of type has to be made in all three places and in IssueHistoryArgs.
constexpr std::uint64_t k_history_limit_default = 100;
// Signed, in step with `ValueType::i64` on `minutes_per_day` and with the record member. At 480,
// an estimation of 960 minutes corresponds to two working days.
constexpr std::int64_t k_minutes_per_day_default = 480;

// Numeric defaults are declared as their decimal text, rendered once per process.
std::string_view history_limit_default() {
  // The function-local static is built on the first call, and C++ guarantees that concurrent first
  // calls build it once. The number 100 becomes the text "100", so the declared default goes
  // through the grammar in the same form as a typed value.
  static const std::string text = std::to_string(k_history_limit_default);
  // The view points into the static string, so it stays valid after the return. A view of a plain
  // local string would dangle as soon as the function ended.
  return text;
}

// Works like history_limit_default(): 480 is rendered to "480" in a string that outlives every
// Command built from it during normal running.
std::string_view minutes_per_day_default() {
  static const std::string text = std::to_string(k_minutes_per_day_default);
  return text;
}

// Shared by the subcommands that change something and report the action; those that read data pass
// their own text to json().
constexpr std::string_view k_envelope_help = "Emit a JSON envelope describing the action instead of a status line";
constexpr std::string_view k_field_name_help =
    "Custom field name (case-sensitive, quote when it contains spaces, e.g. \"AI Agent\")";

// Builds a new Arg on each call, so link_command can add its own help without touching the other
// subcommands. The id "issue_id" is also the key the mappings read; renaming it here alone would
// break every lookup of it.
Arg issue_id() {
  return Arg::positional("issue_id").required();
}

// Fixes the id "json" for all subcommands that offer the flag and leaves only the wording to the
// caller. Subcommands that don't call it, such as `delete` and `apply`, have no such member in
// their records either.
Arg json(std::string_view help) {
  return Arg::flag("json").help(help);
}

// ---- create, update, delete, comment

Command create_command() {
  // Only `project` and `summary` are required. The type option has the id "issue_type" but is
  // typed as `--type`: conflicts_with and the mapping go by the id, the user by the long name, so
  // the two can change independently.
  return Command::command("create", "Create a new issue")
      .arg(Arg::option("project").required().help("Project short name (e.g. \"ABC\" for ABC-123 issues)"))
      .arg(Arg::option("summary").required().help("Issue summary (title)"))
      .arg(Arg::option("description").help("Long description (Markdown supported by YouTrack)"))
      .arg(Arg::option("description_file")
               .help("Read the description from a file (\"-\" for stdin); conflicts with --description")
               .conflicts_with("description"))
      .arg(Arg::option("issue_type").long_name("type").help("Type custom field value (e.g. Bug, Task, Feature)"))
      .arg(Arg::option("assignee").help("Assignee login"))
      .arg(json("Emit JSON instead of a one-line summary"));
}

// Nothing but the issue id is required, so `jx issue update ABC-1` parses with all seven field
// options absent. An absent option stays distinct from an empty text: `--summary ""` arrives as a
// present, empty value.
Command update_command() {
  return Command::command("update", "Update an issue's top-level fields and custom fields")
      .arg(issue_id())
      .arg(Arg::option("summary").help("Replace the summary (title)"))
      .arg(Arg::option("description").help("Replace the description (Markdown supported)"))
      .arg(Arg::option("description_file")
               .help("Read the new description from a file (\"-\" for stdin); conflicts with --description")
               .conflicts_with("description"))
      .arg(Arg::option("state").help("Set the State via the YouTrack command language (e.g. \"In Progress\")"))
      .arg(Arg::option("priority").help("Set Priority"))
      .arg(Arg::option("issue_type").long_name("type").help("Set Type"))
      .arg(Arg::option("assignee").help("Set Assignee login (or \"me\", \"unassigned\")"))
      .arg(json("Emit JSON instead of a one-line confirmation"));
}

// The flag is only recorded here. Whether to prompt is decided by whoever handles the Delete
// record.
Command delete_command() {
  return Command::command("delete", "Delete an issue")
      .arg(issue_id())
      .arg(Arg::flag("yes").short_name('y').help("Skip the confirmation prompt"));
}

// The text is not marked required because the body may come from `--comment-file` instead. As a
// result `jx issue comment ABC-1` also parses, with an empty word list and no file, and the
// handler has to deal with the missing body.
Command comment_command() {
  return Command::command("comment", "Add a comment to an issue")
      .arg(issue_id())
      .arg(Arg::positional("text").multiple())
      .arg(Arg::option("comment_file")
               .help("Read the comment body from a file (\"-\" for stdin); conflicts with the positional text")
               .conflicts_with("text"))
      .arg(json(k_envelope_help));
}

// ---- inspect, history, sprint

Command inspect_command() {
  // The issue id is the sole input besides the output format; the long help text describes the
  // JSON shape, which is produced elsewhere, so a change to that output needs this text updated
  // too.
  return Command::command("inspect", "Inspect an issue (fields, comments, work items, sprints, links)")
      .arg(issue_id())
      .arg(json("Emit JSON instead of a formatted summary. Each `links[]` entry carries a `direction` "
                "(`OUTWARD`/`INWARD`/`BOTH`) and the resolved `verb` for that direction (`sourceToTarget` for "
                "`OUTWARD`/`BOTH`, `targetToSource` for `INWARD`), so the two directed slots of a link type "
                "(e.g. `is required for` vs `depends on`) are distinguishable without heuristics. The "
                "`linkType` object and `issues` array are unchanged"));
}

// The option is typed as `--category` once per value, while its id is the plural "categories",
// which the mapping reads as a list. No default is declared for it, so leaving it out gives an
// empty list and the handler picks the set. `since` and `until` are plain texts here, so their
// date form is not checked at this level. `limit` has a default and therefore always has a value
// to map.
Command history_command() {
  return Command::command("history", "Read an issue's activity stream (project moves, field changes, comments, ...)")
      .arg(issue_id())
      .arg(Arg::option("categories")
               .long_name("category")
               .multiple()
               .help("YouTrack activity category id, repeatable. Common values: `CustomFieldCategory`, "
                     "`IssueProjectCategory`, `CommentsCategory`, `TagsCategory`, `LinksCategory`, "
                     "`SprintCategory`. Default: a curated set covering creation, field/summary/description/project "
                     "changes, comments, links, tags, sprints, attachments, and work items. The YouTrack API "
                     "rejects an empty `categories=` filter, so this default is required rather than optional"))
      .arg(Arg::option("since").help("Lower bound (inclusive) as `YYYY-MM-DD` UTC"))
      .arg(Arg::option("until").help("Upper bound (exclusive) as `YYYY-MM-DD` UTC"))
      .arg(Arg::option("limit", ValueType::u64)
               .default_value(history_limit_default())
               .help("Cap the number of activities returned across pagination"))
      .arg(json("Emit the deserialized array as JSON instead of a table"));
}

// In `set`, the ids are a positional that takes several words, so the sprint name has to be an
// option to be told apart from them. `board` and `sprint` declare no defaults: they reach the
// handler as absent, which lets it apply the configured fallbacks named in the help.
Command sprint_command() {
  return Command::group("sprint", "Show or update sprint membership for an issue")
      .subcommand(Command::command("show", "Show sprints an issue belongs to")
                      .arg(issue_id())
                      .arg(json("Emit JSON instead of a marker-list")))
      .subcommand(Command::command("set", "Assign one or more issues to a sprint")
                      .arg(Arg::positional("issue_ids").required().multiple())
                      .arg(Arg::option("board").help("Board name (defaults to the `board` config value)"))
                      .arg(Arg::option("sprint").help(
                          "Sprint name (defaults to `default_sprint` config, then the board's current sprint)"))
                      .arg(json(k_envelope_help)));
}

// ---- tag, link, unlink, attachment, apply

Command tag_subcommand(std::string_view name, std::string_view about) {
  // Gives `add` and `remove` the same three arguments, so both branches of map_tag can read the
  // same ids. An argument meant for only one of them must be added to the returned Command in
  // tag_command.
  return Command::command(name, about)
      .arg(issue_id())
      .arg(Arg::positional("tag").required())
      .arg(json(k_envelope_help));
}

// A group rather than a command: the tag arguments live one level down, and map_tag takes that
// inner level apart.
Command tag_command() {
  return Command::group("tag", "Add or remove a tag on an issue")
      .subcommand(tag_subcommand("add", "Add a tag (creates the tag if it does not exist)"))
      .subcommand(tag_subcommand("remove", "Remove a tag from the issue"));
}

// Builds both `link` and `unlink`, which differ only in name and description. The default type
// therefore applies to both: `jx issue unlink ABC-1 ABC-2` maps to the source "ABC-1", type
// "relates" and target "ABC-2", so removing a link of another type needs `--type`. The two
// positionals are filled in order of declaration, source first.
Command link_command(std::string_view name, std::string_view about) {
  return Command::command(name, about)
      .arg(issue_id().help("Source issue"))
      .arg(Arg::option("link_type")
               .long_name("type")
               .default_value("relates")
               .help("Link type (e.g. \"relates\", \"depends on\", \"subtask of\")"))
      .arg(Arg::positional("target_id").required().help("Target issue id"))
      .arg(json(k_envelope_help));
}

// `get` selects an attachment by file name and `remove` by id, and both values come from the
// output of `attachment list`. Local paths are declared as `ValueType::path` and must be read with
// the path accessors, not with text(). Only `list` offers the JSON flag.
Command attachment_command() {
  return Command::group("attachment", "Manage attachments on an issue")
      .subcommand(Command::command("list", "List attachments on an issue")
                      .arg(issue_id())
                      .arg(json("Emit JSON instead of a table")))
      .subcommand(Command::command("add", "Upload a local file as an attachment")
                      .arg(issue_id())
                      .arg(Arg::positional("file", ValueType::path).required().help("Local file path to upload")))
      .subcommand(Command::command("get", "Download an attachment by name to a local file or directory")
                      .arg(issue_id())
                      .arg(Arg::positional("name").required().help(
                          "Attachment filename (as shown by `attachment list`)"))
                      .arg(Arg::option("output", ValueType::path)
                               .help("Destination path; defaults to `./<name>` in the current directory")))
      .subcommand(Command::command("remove", "Delete an attachment by id")
                      .arg(issue_id())
                      .arg(Arg::positional("attachment_id")
                               .required()
                               .help("Attachment id (from `attachment list`)")));
}

// The ids may be several words, so the command string is a required option instead of a trailing
// positional. `jx issue apply ABC-1 ABC-2 -c "state Done"` gives two ids and the single text
// "state Done".
Command apply_command() {
  return Command::command("apply", "Apply a raw YouTrack command-language string to one or more issues")
      .arg(Arg::positional("issue_ids").required().multiple().help("One or more issue ids"))
      .arg(Arg::option("command").short_name('c').required().help(
          "Raw YouTrack command-language string (e.g. \"state Done\", \"tag wip\", \"for jdoe\")"));
}

// ---- get-field, set-field, set-state, set-estimation, daily-sync

Command get_field_command() {
  // The field name is one positional word, so a name with a space has to be quoted in the shell,
  // as the shared help text says.
  return Command::command("get-field", "Read a single custom field's current value")
      .arg(issue_id())
      .arg(Arg::positional("field").required().help(k_field_name_help))
      .arg(json("Emit JSON `{\"field\",\"value\",\"raw\",\"type\"}` instead of the bare value"));
}

// The field takes exactly one word and the value takes the rest. `set-field ABC-1 "AI Agent" Needs
// Review` gives the field "AI Agent" and the words "Needs" and "Review"; without the quotes the
// field would be "AI" and "Agent" would become the first word of the value.
Command set_field_command() {
  return Command::command("set-field",
                          "Update an arbitrary enum custom field by name (mirrors set-state for non-State fields)")
      .arg(issue_id())
      .arg(Arg::positional("field").required().help(k_field_name_help))
      .arg(Arg::positional("value").required().multiple().help(
          "New value; joined with spaces if multiple words (e.g. `Needs Review`)"))
      .arg(json(k_envelope_help));
}

// A state of several words needs no quotes: `set-state ABC-1 In Progress` yields the list "In",
// "Progress". The words are kept apart here, and joining them is left to the handler.
Command set_state_command() {
  return Command::command("set-state", "Update the State custom field")
      .arg(issue_id())
      .arg(Arg::positional("state").required().multiple())
      .arg(json(k_envelope_help));
}

// The u32 type makes the grammar turn away text that is not a number and values above 4294967295.
// Zero fits the type and passes through to the handler.
Command set_estimation_command() {
  return Command::command("set-estimation", "Update the Estimation custom field (minutes)")
      .arg(issue_id())
      .arg(Arg::positional("minutes", ValueType::u32).required())
      .arg(json(k_envelope_help));
}

// All four options may be left out, so an issue id alone parses and gives a record with nothing to
// do. `minutes` has no default, which keeps "not given" apart from an explicit 0.
Command daily_sync_command() {
  return Command::command("daily-sync", "Combined work / comment / state update in one call")
      .arg(issue_id())
      .arg(Arg::option("minutes", ValueType::u32))
      .arg(Arg::option("comment"))
      .arg(Arg::option("state"))
      .arg(Arg::option("work"));
}

// ---- timeline, schedule

Command timeline_command() {
  // Neither the ids nor the query is required, since either can supply the issue set; the grammar
  // excludes giving both but accepts giving neither. map_issue has a branch for `timeline` only,
  // so it relies on the matches reporting that primary name when the user typed `gantt`. The field
  // and link names all have defaults, which is why map_timeline reads them as plain texts.
  return Command::command("timeline", "Compute a Gantt/timeline model for a set of issues (or a query)")
      .alias("gantt")
      .arg(Arg::positional("issue_ids").multiple().help("Issue ids to chart. Mutually exclusive with --query"))
      // The command's own -q: the global quiet flag stays reachable here as --quiet.
      .arg(Arg::option("query")
               .short_name('q')
               .help("YouTrack search query to resolve the issue set instead of explicit ids")
               .conflicts_with("issue_ids"))
      .arg(Arg::option("start_field")
               .default_value("Start date")
               .help("Start-date custom field name (YouTrack Gantt default)"))
      .arg(Arg::option("estimation_field").default_value("Estimation").help("Estimation/duration custom field name"))
      .arg(Arg::option("due_field")
               .default_value("Due date")
               .help("Stored due-date custom field name (preferred over a computed end)"))
      .arg(Arg::option("assignee_field").default_value("Assignee").help("Assignee (people) custom field name"))
      .arg(Arg::option("dependency_link")
               .default_value("depends on")
               .help("Dependency link verb (YouTrack Gantt default)"))
      .arg(Arg::option("aggregation_link")
               .default_value("parent for")
               .help("Aggregation (parent/child) link verb (YouTrack Gantt default)"))
      .arg(Arg::option("minutes_per_day", ValueType::i64)
               .default_value(minutes_per_day_default())
               .help("Working minutes per day used to turn an estimation into a calendar span"))
      .arg(json("Emit JSON instead of a table"));
}

// The default names "Start date" and "Due date" are the same as in timeline_command, so dates set
// here land in the fields a default timeline reads. Change them in both places together. Both
// dates are optional and are passed on as unchecked text.
Command schedule_command() {
  return Command::command("schedule", "Set an issue's schedule dates (start / due date custom fields)")
      .arg(issue_id())
      .arg(Arg::option("start_date").help("Start date as `YYYY-MM-DD` (UTC)"))
      .arg(Arg::option("due_date").help("Due date as `YYYY-MM-DD` (UTC)"))
      .arg(Arg::option("start_field").default_value("Start date").help("Override the start-date custom field name"))
      .arg(Arg::option("due_field").default_value("Due date").help("Override the due-date custom field name"))
      .arg(json(k_envelope_help));
}

// ---- mappings: braced initialisation takes the members in declaration order

IssueSprintCommands map_sprint(Matches& matches) {
  // Takes the chosen subcommand's name and its own matches out of the `sprint` level; the values
  // are then read from `sub`, not from `matches`. In the returns, the outer braces build the
  // IssueSprintCommands, the named type picks the variant alternative and the inner braces fill
  // its record.
  auto [name, sub] = matches.take_subcommand();
  if (name == "show") {
    return {IssueSprintCommands::Show{{sub.text("issue_id"), sub.flag("json")}}};
  }
  // `board` and `sprint` are neighbours of the same type, so swapping them would compile and
  // silently exchange the two values.
  if (name == "set") {
    return {IssueSprintCommands::Set{
        {sub.texts("issue_ids"), sub.optional_text("board"), sub.optional_text("sprint"), sub.flag("json")}}};
  }
  // Not reached after a successful parse, because the grammar admits just `show` and `set`. It
  // catches a subcommand that was added to sprint_command without a branch here.
  throw MappingError::invalid_subcommand(name);
}

// Both branches read the same three values, but the alternative they construct carries the
// difference between adding and removing. The handler sees no other sign of which one was typed.
IssueTagCommands map_tag(Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "add") {
    return {IssueTagCommands::Add{{sub.text("issue_id"), sub.text("tag"), sub.flag("json")}}};
  }
  if (name == "remove") {
    return {IssueTagCommands::Remove{{sub.text("issue_id"), sub.text("tag"), sub.flag("json")}}};
  }
  throw MappingError::invalid_subcommand(name);
}

// Serves both `link` and `unlink`; the caller wraps the record in the matching alternative. The
// order follows IssueLinkArgs, with the type between the two ids, not the order of the words on
// the command line. All three are strings, so the compiler would not notice a swap.
IssueLinkArgs map_link(Matches& sub) {
  return {sub.text("issue_id"), sub.text("link_type"), sub.text("target_id"), sub.flag("json")};
}

// Follows the same pattern as map_sprint, with one branch for each subcommand of
// attachment_command.
IssueAttachmentCommands map_attachment(Matches& matches) {
  auto [name, sub] = matches.take_subcommand();
  if (name == "list") {
    return {IssueAttachmentCommands::List{{sub.text("issue_id"), sub.flag("json")}}};
  }
  // `file` is required, so path() is used; the optional destination of `get` needs optional_path()
  // to keep its absence visible.
  if (name == "add") {
    return {IssueAttachmentCommands::Add{{sub.text("issue_id"), sub.path("file")}}};
  }
  if (name == "get") {
    return {IssueAttachmentCommands::Get{{sub.text("issue_id"), sub.text("name"), sub.optional_path("output")}}};
  }
  if (name == "remove") {
    return {IssueAttachmentCommands::Remove{{sub.text("issue_id"), sub.text("attachment_id")}}};
  }
  throw MappingError::invalid_subcommand(name);
}

// Six members in a row, from `start_field` to `aggregation_link`, are plain strings. If
// IssueTimelineArgs is reordered, this list must follow, or values end up in the wrong members
// without a compile error.
IssueTimelineArgs map_timeline(Matches& sub) {
  return {sub.texts("issue_ids"),
          sub.optional_text("query"),
          sub.text("start_field"),
          sub.text("estimation_field"),
          sub.text("due_field"),
          sub.text("assignee_field"),
          sub.text("dependency_link"),
          sub.text("aggregation_link"),
          sub.i64("minutes_per_day"),
          sub.flag("json")};
}

}  // namespace

// Assembles a fresh tree on each call. The subcommands stand in the same order as the alternatives
// of IssueCommands. A new one needs four matching pieces: a builder, a line here, an alternative
// in the records and a branch in map_issue.
grammar::Command issue_command() {
  return Command::group("issue", "Inspect and modify issues")
      .subcommand(create_command())
      .subcommand(update_command())
      .subcommand(delete_command())
      .subcommand(comment_command())
      .subcommand(inspect_command())
      .subcommand(history_command())
      .subcommand(sprint_command())
      .subcommand(tag_command())
      .subcommand(link_command("link", "Link or unlink an issue to another issue"))
      .subcommand(link_command("unlink", "Remove a link from an issue"))
      .subcommand(attachment_command())
      .subcommand(apply_command())
      .subcommand(get_field_command())
      .subcommand(set_field_command())
      .subcommand(set_state_command())
      .subcommand(set_estimation_command())
      .subcommand(daily_sync_command())
      .subcommand(timeline_command())
      .subcommand(schedule_command());
}

// Dispatches on the name chosen at the `issue` level, then reads that subcommand's arguments by
// id. Names and ids are plain strings repeated from the grammar, so the compiler can't catch a
// mismatch. The accessor must also suit the declaration: text() for required or defaulted options,
// the optional_ forms for those that may be absent, texts() for lists.
IssueCommands map_issue(grammar::Matches& matches) {
  using C = IssueCommands;
  auto [name, sub] = matches.take_subcommand();
  if (name == "create") {
    return {C::Create{{sub.text("project"), sub.text("summary"), sub.optional_text("description"),
                       sub.optional_text("description_file"), sub.optional_text("issue_type"),
                       sub.optional_text("assignee"), sub.flag("json")}}};
  }
  // Seven optional strings follow the id, and here `state` and `priority` come before
  // `issue_type`, unlike in Create. The list can't be copied from the branch above.
  if (name == "update") {
    return {C::Update{{sub.text("issue_id"), sub.optional_text("summary"), sub.optional_text("description"),
                       sub.optional_text("description_file"), sub.optional_text("state"),
                       sub.optional_text("priority"), sub.optional_text("issue_type"), sub.optional_text("assignee"),
                       sub.flag("json")}}};
  }
  if (name == "delete") {
    return {C::Delete{{sub.text("issue_id"), sub.flag("yes")}}};
  }
  // The words of the text stay a list, so an empty list shows that no positional text was given.
  if (name == "comment") {
    return {C::Comment{
        {sub.text("issue_id"), sub.texts("text"), sub.optional_text("comment_file"), sub.flag("json")}}};
  }
  if (name == "inspect") {
    return {C::Inspect{{sub.text("issue_id"), sub.flag("json")}}};
  }
  // `limit` is read without an optional form because its declared default fills it: with no
  // `--limit` the record holds 100, not the 0 of the member initialiser.
  if (name == "history") {
    return {C::History{{sub.text("issue_id"), sub.texts("categories"), sub.optional_text("since"),
                        sub.optional_text("until"), sub.u64("limit"), sub.flag("json")}}};
  }
  // Groups carry a second level, so `sub` is handed on and the inner mapping takes its own
  // subcommand from it. The result goes into a `commands` member instead of `args`.
  if (name == "sprint") {
    return {C::Sprint{map_sprint(sub)}};
  }
  if (name == "tag") {
    return {C::Tag{map_tag(sub)}};
  }
  if (name == "link") {
    return {C::Link{map_link(sub)}};
  }
  // Reads the same ids as `link`; only the Unlink type tells the handler to remove the link.
  if (name == "unlink") {
    return {C::Unlink{map_link(sub)}};
  }
  if (name == "attachment") {
    return {C::Attachment{map_attachment(sub)}};
  }
  if (name == "apply") {
    return {C::Apply{{sub.texts("issue_ids"), sub.text("command")}}};
  }
  if (name == "get-field") {
    return {C::GetField{{sub.text("issue_id"), sub.text("field"), sub.flag("json")}}};
  }
  // `field` is a single text and `value` a word list, matching the one-word and many-word
  // positionals of set_field_command.
  if (name == "set-field") {
    return {C::SetField{{sub.text("issue_id"), sub.text("field"), sub.texts("value"), sub.flag("json")}}};
  }
  if (name == "set-state") {
    return {C::SetState{{sub.text("issue_id"), sub.texts("state"), sub.flag("json")}}};
  }
  if (name == "set-estimation") {
    return {C::SetEstimation{{sub.text("issue_id"), sub.u32("minutes"), sub.flag("json")}}};
  }
  // optional_u32() is needed for `minutes` because no default is declared, in contrast to the
  // required one of `set-estimation`.
  if (name == "daily-sync") {
    return {C::DailySync{{sub.text("issue_id"), sub.optional_u32("minutes"), sub.optional_text("comment"),
                          sub.optional_text("state"), sub.optional_text("work")}}};
  }
  if (name == "timeline") {
    return {C::Timeline{map_timeline(sub)}};
  }
  // The dates may be absent, while the two field names are always filled by their defaults.
  if (name == "schedule") {
    return {C::Schedule{{sub.text("issue_id"), sub.optional_text("start_date"), sub.optional_text("due_date"),
                         sub.text("start_field"), sub.text("due_field"), sub.flag("json")}}};
  }
  // Guards against a grammar and mapping that have drifted apart: a subcommand known to
  // issue_command() but missing above ends here as an exception instead of as a wrong record.
  throw MappingError::invalid_subcommand(name);
}

}  // namespace jx::cli
