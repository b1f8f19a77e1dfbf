/*
 * Reads and changes agile boards and their sprints through the YouTrack REST API. Callers give
 * boards and sprints by name, but the REST paths need ids, so most calls first list the boards,
 * find the id and then build the path from it. Moving issues into a sprint is the exception: it
 * sends a command text that carries the names themselves. Argument checks come before the first
 * request, so a refused call has changed nothing on the server.
 */
#include "vexil_client/api/agile.hpp"

#include "platform/percent.hpp"
#include "platform/text.hpp"
#include "vexil_client/api.hpp"
#include "vexil_client/models_codec.hpp"
#include "vexil_client/query.hpp"

namespace vexil_client::api {

std::vector<models::AgileBoard> list_boards(const client::Client& client) {
  return fetch_all_pages<models::AgileBoard>(client, "/api/agiles?fields=id,name");
}

// Lists the boards anew on every call and compares names exactly, so "team" does not find "Team".
// When two boards share a name, the first one listed wins.
std::string resolve_board(const client::Client& client, std::string_view board_name) {
  // The loop keeps the returned temporary vector alive until it ends, and the non-const reference
  // lets the id be moved out of it.
  for (models::AgileBoard& board : list_boards(client)) {
    if (board.name == board_name) {
      return std::move(board.id);
    }
  }
  throw ApiError::board_not_found(std::string(board_name));
}

std::vector<models::Sprint> fetch_all_sprints(const client::Client& client, std::string_view board_id) {
  const std::string path =
      "/api/agiles/" + platform::percent_encode(board_id) + "/sprints?fields=id,name,isCurrent,start,finish";
  return fetch_all_pages<models::Sprint>(client, path);
}

std::vector<models::Sprint> list_sprints(const client::Client& client, std::string_view board_name) {
  const std::string board_id = resolve_board(client, board_name);
  return fetch_all_sprints(client, board_id);
}

// Starts from the issue, so no board is resolved. It makes one plain request rather than going
// through fetch_all_pages, and also asks for the archived flag.
std::vector<models::Sprint> list_issue_sprints(const client::Client& client, std::string_view issue_id) {
  return client.get_json<std::vector<models::Sprint>>("/api/issues/" + platform::percent_encode(issue_id) +
                                                      "/sprints?fields=id,name,isCurrent,start,finish,archived");
}

// Only the values that are present become members, so an update leaves the others unmentioned.
// Presence is what counts, not the value: no name, start 0 and no finish gives {"start":0}.
models::Json build_sprint_body(const std::optional<std::string>& name, std::optional<std::int64_t> start,
                               std::optional<std::int64_t> finish) {
  models::Json body = models::Json::object();
  if (name) {
    body["name"] = *name;
  }
  if (start) {
    body["start"] = *start;
  }
  if (finish) {
    body["finish"] = *finish;
  }
  return body;
}

models::Sprint create_sprint(const client::Client& client, std::string_view board_name, std::string_view name,
                             std::optional<std::int64_t> start, std::optional<std::int64_t> finish) {
  // Trimming serves the check only; the name is sent with its outer blanks as given.
  if (platform::text::trim(name).empty()) {
    throw ApiError::invalid("sprint name is required");
  }
  const std::string board_id = resolve_board(client, board_name);
  const std::string path =
      "/api/agiles/" + platform::percent_encode(board_id) + "/sprints?fields=" + std::string(k_sprint_fields);
  return client.post_json<models::Sprint>(path, build_sprint_body(std::string(name), start, finish));
}

models::Sprint update_sprint(const client::Client& client, std::string_view board_name, std::string_view sprint_name,
                             const std::optional<std::string>& name, std::optional<std::int64_t> start,
                             std::optional<std::int64_t> finish) {
  if (!name && !start && !finish) {
    throw ApiError::invalid("nothing to update: pass at least one of --name, --start, --finish");
  }
  const std::string board_id = resolve_board(client, board_name);
  const std::vector<models::Sprint> sprints = fetch_all_sprints(client, board_id);
  // The new name goes into the body while the old one selects the sprint, by exact comparison. The
  // first match is updated and ends the search, so later sprints of the same name stay untouched.
  for (const models::Sprint& sprint : sprints) {
    if (sprint.name == sprint_name) {
      const std::string path = "/api/agiles/" + platform::percent_encode(board_id) + "/sprints/" +
                               platform::percent_encode(sprint.id) + "?fields=" + std::string(k_sprint_fields);
      return client.post_json<models::Sprint>(path, build_sprint_body(name, start, finish));
    }
  }
  throw ApiError::sprint_not_found(std::string(sprint_name), std::string(board_name));
}

void set_issues_sprint(const client::Client& client, const std::vector<std::string>& issue_ids,
                       std::string_view board, std::string_view sprint) {
  if (platform::text::trim(board).empty()) {
    throw ApiError::invalid("board name is required");
  }
  if (platform::text::trim(sprint).empty()) {
    throw ApiError::invalid("sprint name is required");
  }
  if (issue_ids.empty()) {
    throw ApiError::invalid("at least one issue id is required");
  }
  // The command is built before apply_command runs, so a brace in either name throws with nothing
  // sent. Board "Team" and sprint "Sprint 12" give "Board {Team} {Sprint 12}".
  apply_command(client, issue_ids, query::build_apply_sprint_command(board, sprint));
}

}  // namespace vexil_client::api
