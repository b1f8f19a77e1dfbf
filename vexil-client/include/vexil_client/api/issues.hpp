// Creating, changing and deleting issues, commenting on them and applying YouTrack commands.
//
// Every function blocks until its requests are done, may be called from any thread, and throws
// api::ApiError (ApiError::invalid for refused input, a client::ClientError for a failed request).
// Ids are percent-encoded where they enter a path and sent unchanged inside JSON bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// The input of create_issue.
struct CreateIssueRequest {
  std::string project;                    // short name of the project
  std::string summary;
  std::string description;                // empty: none
  std::optional<std::string> issue_type;  // value of the Type field
  std::optional<std::string> assignee;    // login for the Assignee field
};

// The database id of the first project whose short name equals `short_name` byte for byte.
// Throws ApiError::invalid "project '<name>' not found" when none does.
std::string resolve_project_id(const client::Client& client, std::string_view short_name);

// The "customFields" entries of a new issue: the Type entry, then the Assignee entry, each only
// when its value is present and not blank (the value trimmed of white space). Possibly empty.
std::vector<models::Json> build_create_custom_fields(const CreateIssueRequest& request);

// Creates the issue. Refuses a blank summary ("summary is required"), then a blank project
// ("project short name is required"), before any request. The result carries only the readable
// id, the summary and the custom fields.
models::Issue create_issue(const client::Client& client, const CreateIssueRequest& request);

// Sets the summary and/or the description (each only when given, even when empty); with neither
// the empty object is posted.
models::Issue update_issue(const client::Client& client, std::string_view issue_id,
                           const std::optional<std::string>& summary, const std::optional<std::string>& description);

void delete_issue(const client::Client& client, std::string_view issue_id);

// The text is sent unchanged; an empty text is not refused here.
void add_comment(const client::Client& client, std::string_view issue_id, std::string_view text);

// Applies a YouTrack command to the issues in one request; the text is carried unchanged.
// An empty id list is not refused (the request names no issues).
void apply_command(const client::Client& client, const std::vector<std::string>& issue_ids, std::string_view query);

// apply_command for one issue.
void apply_command_one(const client::Client& client, std::string_view issue_id, std::string_view query);

}  // namespace vexil_client::api
