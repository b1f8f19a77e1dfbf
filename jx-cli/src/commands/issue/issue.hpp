// `jx issue`: the handlers of every issue subcommand and the pure pieces they are built from.
//
// The group's frame loads the active instance once, before any argument is looked at, and runs
// one handler. Each handler builds its REST client from that configuration, validates, honours
// --dry-run and --quiet, sends its requests one after another and prints to `out`. Failures are
// thrown (platform::Error chains with one context per REST step); handlers never print errors.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/issue_records.hpp"
#include "commands/shared.hpp"
#include "vexil_client/api/inspect.hpp"
#include "vexil_client/api/timeline.hpp"
#include "vexil_client/models.hpp"
#include "vexil_config/config.hpp"

namespace jx::commands::issue {

using vexil_config::Config;

// Loads the active instance (its errors unchanged) and runs the subcommand's handler.
void run(cli::IssueCommands command, const Selection& selection);

// A message body: the file's text when `file` is given ("-" reads standard input to its end),
// else `text` unchanged. The file wins over the text. Throws with the contexts
// "read body from stdin", "read body file '<path>'" and "body file '<path>' is not valid UTF-8".
std::optional<std::string> read_text_arg(const std::optional<std::string>& text, const std::optional<std::string>& file);

}  // namespace jx::commands::issue

// ---- create.cpp, update.cpp, delete.cpp, comment.cpp, apply.cpp
namespace jx::commands::issue::create {
void run(const cli::IssueCreateArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::update {
void run(const cli::IssueUpdateArgs& args, const Config& config, std::ostream& out);
// "state <s> priority <p> type <t> for <a>": each part only when given and not empty, values
// verbatim, joined by blanks; "" with no parts. Throws api::ApiError::invalid for a value holding
// "{" or "}", which could add words of its own to the command.
std::string build_field_command(const cli::IssueUpdateArgs& args);
}  // namespace jx::commands::issue::update
namespace jx::commands::issue::delete_ {
// Asks on `out`/`in` unless --yes; only "y" and "yes" (trimmed, any case) go on.
void run(const cli::IssueDeleteArgs& args, const Config& config, std::ostream& out, std::istream& in);
}  // namespace jx::commands::issue::delete_
namespace jx::commands::issue::comment {
void run(const cli::IssueCommentArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::apply {
void run(const cli::IssueApplyArgs& args, const Config& config, std::ostream& out);
}

// ---- set_state.cpp, set_field.cpp, get_field.cpp, set_estimation.cpp, schedule.cpp, tag.cpp
namespace jx::commands::issue::set_state {
void run(const cli::IssueSetStateArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::set_field {
void run(const cli::IssueSetFieldArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::get_field {
void run(const cli::IssueGetFieldArgs& args, const Config& config, std::ostream& out);
// The value's "$type" when it is an object holding that member as a string; else "".
std::string value_type(const nlohmann::ordered_json& value);
}  // namespace jx::commands::issue::get_field
namespace jx::commands::issue::set_estimation {
void run(const cli::IssueSetEstimationArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::schedule {
void run(const cli::IssueScheduleArgs& args, const Config& config, std::ostream& out);
}
namespace jx::commands::issue::tag {
void run(const cli::IssueTagCommands& command, const Config& config, std::ostream& out);
void add(const cli::IssueTagAddArgs& args, const Config& config, std::ostream& out);
void remove(const cli::IssueTagRemoveArgs& args, const Config& config, std::ostream& out);
// "tag <tag>" or "remove tag <tag>". Throws api::ApiError::invalid for a tag holding "{" or "}".
std::string command_text(std::string_view tag, bool remove);
}  // namespace jx::commands::issue::tag

// ---- sprint_show.cpp, sprint_set.cpp, daily_sync.cpp
namespace jx::commands::issue::sprint_show {
void run(const cli::IssueSprintShowArgs& args, const Config& config, std::ostream& out);
void render(std::string_view issue_id, const std::vector<vexil_client::models::Sprint>& sprints, std::ostream& out);
}  // namespace jx::commands::issue::sprint_show
namespace jx::commands::issue::sprint_set {
void run(const cli::IssueSprintSetArgs& args, const Config& config, std::ostream& out);
// --board when not blank, else the configured board; else an error. Pure.
std::string pick_board(const Config& config, const std::optional<std::string>& board);
// --sprint when not blank, else the configured sprint, else the board's current sprint (read).
std::string resolve_sprint(const vexil_client::client::Client& client, const Config& config, std::string_view board,
                           const std::optional<std::string>& sprint);
}  // namespace jx::commands::issue::sprint_set
namespace jx::commands::issue::daily_sync {
void run(const cli::IssueDailySyncArgs& args, const Config& config, std::ostream& out);
}

// ---- history.cpp
namespace jx::commands::issue::history {
void run(const cli::IssueHistoryArgs& args, const Config& config, std::ostream& out);
void render(std::string_view issue_id, const std::vector<vexil_client::models::Activity>& activities, std::ostream& out);
// A changed value in at most 60 bytes; "-" for null, an empty list or an empty text.
std::string summarize(const nlohmann::ordered_json& value);
// One element: its first non-empty shortName, localizedName, name or text, else its presentation.
std::string summarize_one(const nlohmann::ordered_json& value);
// The eleven categories asked for when none is given.
const std::vector<std::string>& default_categories();
}  // namespace jx::commands::issue::history

// ---- link.cpp
namespace jx::commands::issue::link {
void run_link_inner(const Config& config, const cli::IssueLinkArgs& args, bool unlink, std::ostream& out);
// The verb YouTrack spells for what the user typed: outward or inward verbs of every type first
// (server order, outward before inward), then type names. ASCII case is ignored, nothing else.
// Throws "link type must not be empty" and "link type '<input>' not found; available: <verbs>".
std::string resolve_link_verb(std::string_view input, const std::vector<vexil_client::models::IssueLinkType>& types);
}  // namespace jx::commands::issue::link

// ---- inspect.cpp
namespace jx::commands::issue::inspect {
void run(const Config& config, const cli::IssueInspectArgs& args, std::ostream& out);
void render(const vexil_client::models::IssueInspect& inspect, std::ostream& out);
// "  <label>:" padded to 12 characters, a blank and the value ("N/A" when empty).
void print_field(std::string_view label, std::string_view value, std::ostream& out);
}  // namespace jx::commands::issue::inspect

// ---- timeline.cpp
namespace jx::commands::issue::timeline {
void run(const Config& config, const cli::IssueTimelineArgs& args, std::ostream& out);
// The entries as the framed table, every line ending with a newline.
std::string render_table(const vexil_client::models::Timeline& timeline);
// The items joined by ", ", or "-" for none.
std::string join_or_dash(const std::vector<std::string>& items);
}  // namespace jx::commands::issue::timeline

// ---- attachment.cpp
namespace jx::commands::issue::attachment {
void run(const Config& config, const cli::IssueAttachmentCommands& command, std::ostream& out);
void list(const Config& config, const cli::IssueAttachmentListArgs& args, std::ostream& out);
void add(const Config& config, const cli::IssueAttachmentAddArgs& args, std::ostream& out);
void get(const Config& config, const cli::IssueAttachmentGetArgs& args, std::ostream& out);
void remove(const Config& config, const cli::IssueAttachmentRemoveArgs& args, std::ostream& out);
// "<n> B" below 1024, else KB, MB or GB with two decimals (halfway rounds to even); negative is 0.
std::string format_size(std::int64_t bytes);
// True when an attachment name can name a file in the current directory: not "", "." or "..",
// and without "/" or NUL.
bool is_safe_local_name(std::string_view name);
}  // namespace jx::commands::issue::attachment
