/*
 * Creates, changes and deletes issues, adds comments and applies commands, each as a JSON request
 * through the client that is passed in. Creation takes the longest path: the input is checked, the
 * project's short name is turned into an id, optional fields are added, and only then is the issue
 * posted. The other functions work from the issue id alone and leave its checking to the server.
 */
#include "vexil_client/api/issues.hpp"

#include "platform/percent.hpp"
#include "vexil_client/api/projects.hpp"
#include "platform/text.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

using models::Json;

constexpr std::string_view k_issue_fields = "idReadable,summary,customFields(name,value(login,fullName,presentation,name))";

std::string issue_path(std::string_view issue_id) { return "/api/issues/" + platform::percent_encode(issue_id); }

}  // namespace

// Goes through the project list, so an unknown short name throws before the issue is posted.
std::string resolve_project_id(const client::Client& client, std::string_view short_name) {
  return get_project(client, short_name).id;
}

// A value that is absent or blank after trimming adds no entry, and surrounding blanks are
// dropped: " Bug " is sent as "Bug". The result may be empty.
std::vector<models::Json> build_create_custom_fields(const CreateIssueRequest& request) {
  std::vector<Json> fields;
  if (request.issue_type) {
    const std::string_view type = platform::text::trim(*request.issue_type);
    if (!type.empty()) {
      fields.push_back(Json{{"name", "Type"}, {"$type", "SingleEnumIssueCustomField"}, {"value", Json{{"name", type}}}});
    }
  }
  if (request.assignee) {
    const std::string_view login = platform::text::trim(*request.assignee);
    if (!login.empty()) {
      fields.push_back(
          Json{{"name", "Assignee"}, {"$type", "SingleUserIssueCustomField"}, {"value", Json{{"login", login}}}});
    }
  }
  return fields;
}

models::Issue create_issue(const client::Client& client, const CreateIssueRequest& request) {
  // Both checks come before the first request. Trimming serves the check only; the summary is sent
  // as given.
  if (platform::text::trim(request.summary).empty()) {
    throw ApiError::invalid("summary is required");
  }
  if (platform::text::trim(request.project).empty()) {
    throw ApiError::invalid("project short name is required");
  }
  const std::string project_id = resolve_project_id(client, request.project);
  Json body = Json::object();
  body["project"] = Json{{"id", project_id}};
  body["summary"] = request.summary;
  if (!request.description.empty()) {
    body["description"] = request.description;
  }
  std::vector<Json> custom_fields = build_create_custom_fields(request);
  // The key is left out when there is nothing to set, rather than sent as an empty list.
  if (!custom_fields.empty()) {
    body["customFields"] = Json(std::move(custom_fields));
  }
  return client.post_json<models::Issue>("/api/issues?fields=" + std::string(k_issue_fields), body);
}

models::Issue update_issue(const client::Client& client, std::string_view issue_id,
                           const std::optional<std::string>& summary, const std::optional<std::string>& description) {
  // An absent argument leaves its key out, while an empty string is sent as such. This differs
  // from `create_issue`, which drops an empty description.
  Json body = Json::object();
  if (summary) {
    body["summary"] = *summary;
  }
  if (description) {
    body["description"] = *description;
  }
  return client.post_json<models::Issue>(issue_path(issue_id) + "?fields=" + std::string(k_issue_fields), body);
}

void delete_issue(const client::Client& client, std::string_view issue_id) {
  client.delete_ignore(issue_path(issue_id));
}

void add_comment(const client::Client& client, std::string_view issue_id, std::string_view text) {
  client.post_ignore(issue_path(issue_id) + "/comments?fields=id,text", Json{{"text", text}});
}

void apply_command(const client::Client& client, const std::vector<std::string>& issue_ids, std::string_view query) {
  // The command is sent once for the whole list, not once per issue.
  Json issues = Json::array();
  for (const std::string& id : issue_ids) {
    issues.push_back(Json{{"idReadable", id}});
  }
  Json body = Json::object();
  body["query"] = query;
  body["issues"] = std::move(issues);
  client.post_ignore("/api/commands", body);
}

void apply_command_one(const client::Client& client, std::string_view issue_id, std::string_view query) {
  apply_command(client, {std::string(issue_id)}, query);
}

}  // namespace vexil_client::api
