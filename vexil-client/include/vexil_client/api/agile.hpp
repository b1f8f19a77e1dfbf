// Agile boards and their sprints; moving issues into a sprint.
//
// Boards and sprints are addressed by name, matched byte for byte (case and blanks count). Reads
// are retried by the client, writes are not. Every operation throws ApiError; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// The projection of the sprint create and update requests.
inline constexpr std::string_view k_sprint_fields = "id,name,isCurrent,start,finish,archived";

// Every agile board, in YouTrack's order (GET /api/agiles?fields=id,name, all pages).
std::vector<models::AgileBoard> list_boards(const client::Client& client);

// The id of the first board named exactly `board_name`; ApiError::board_not_found otherwise.
std::string resolve_board(const client::Client& client, std::string_view board_name);

// Every sprint of the board with this id, in YouTrack's order (pages of 100; "archived" is not
// asked for, so it reads false).
std::vector<models::Sprint> fetch_all_sprints(const client::Client& client, std::string_view board_id);

// resolve_board, then fetch_all_sprints.
std::vector<models::Sprint> list_sprints(const client::Client& client, std::string_view board_name);

// The sprints the issue (readable or database id) belongs to; one request.
std::vector<models::Sprint> list_issue_sprints(const client::Client& client, std::string_view issue_id);

// {"name":…, "start":…, "finish":…}, each member only when given; {} with nothing given.
models::Json build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                               std::optional<std::int64_t> finish);

// Creates a sprint on the named board; the sprint as YouTrack returns it.
models::Sprint create_sprint(const client::Client& client, std::string_view board_name, std::string_view name,
                             std::optional<std::int64_t> start, std::optional<std::int64_t> finish);

// Changes the sprint named `sprint_name` on the named board (ApiError::sprint_not_found when the
// board has none of that name); members not given are left as they are.
models::Sprint update_sprint(const client::Client& client, std::string_view board_name, std::string_view sprint_name,
                             const std::optional<std::string>& name, std::optional<std::int64_t> start,
                             std::optional<std::int64_t> finish);

// Moves the issues into the sprint with one YouTrack command (query::build_apply_sprint_command).
// Refused before any request: "board name is required", "sprint name is required" (blank names),
// "at least one issue id is required", and names holding "{" or "}".
void set_issues_sprint(const client::Client& client, const std::vector<std::string>& issue_ids,
                       std::string_view board, std::string_view sprint);

}  // namespace vexil_client::api
