// `jx list`: the issues matching the listing filters (or a raw query), as a table or JSON.
//
// The presentation functions are exposed for the tests and for commands that show issues the
// same way. Everything but run() is pure apart from the stream it writes to.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "cli/list.hpp"
#include "commands/shared.hpp"
#include "vexil_client/models.hpp"

namespace jx::commands::list {

// Loads the active instance, fetches and prints. Throws the configuration's errors unchanged,
// the query's refusal, and platform::Error with the context "fetch issues" / "fetch issues page".
void run(const cli::ListArgs& args, const Selection& selection);

// The listing itself against `client`; `board` is the configured board (empty: none). Writes
// nothing before every request has succeeded.
void list(const cli::ListArgs& args, const vexil_client::client::Client& client, std::string_view board,
          std::ostream& out);

// The search query of the arguments: the trimmed --query when it is not blank, else the query
// built from the filters. Throws vexil_client::query::QueryError for a sprint without a board.
std::string choose_query(const cli::ListArgs& args, std::string_view board);

// The text of an issue id before its last "-" (the whole id without one).
std::string_view project_prefix(std::string_view issue_id);

// The number after the last "-" (a leading "+" allowed); 0 when missing, malformed or too large.
std::uint64_t issue_number(std::string_view issue_id);

// `project`: a stable sort by project prefix (byte order), then issue number; `none`: no change.
void apply_grouping(std::vector<vexil_client::models::Issue>& issues, cli::ListGroupBy group_by);

// The nine-column issue table followed by the line "<n> issue(s)".
void render_issues_table(const std::vector<vexil_client::models::Issue>& issues, std::ostream& out);

// One object per issue: idReadable, summary, each custom field's text by name, sprints, and the
// raw customFields when `include_custom_fields`.
std::vector<nlohmann::ordered_json> flatten_issues_for_json(const std::vector<vexil_client::models::Issue>& issues,
                                                            bool include_custom_fields);

}  // namespace jx::commands::list
