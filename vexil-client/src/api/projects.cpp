/*
 * Reads projects, their "State" values and their VCS processors, and creates, changes and deletes
 * those processors. Callers pass a project's short name; `get_project` turns it into the id that
 * the request paths need. Processor answers are read as loose JSON and pass through
 * `parse_vcs_processor`, whichever request they came from, while `build_vcs_processor_body` shapes
 * what is sent. Input and lookups are checked before a request that changes something.
 */
#include "vexil_client/api/projects.hpp"

#include <utility>

#include "platform/percent.hpp"
#include "vexil_client/api.hpp"
#include "platform/text.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

using models::Json;

constexpr std::string_view k_project_fields = "id,shortName,name,description,archived,leader(id,login,fullName,email,banned)";
// Shared by the list, create and update requests, so that `parse_vcs_processor` is given the same
// members each time.
constexpr std::string_view k_processor_fields = "id,$type,enabled,path,branchSpecification,committers,server(id,url)";
constexpr std::string_view k_project_custom_fields = "field(name),bundle(values(name,description,isResolved))";
constexpr std::string_view k_vcs_servers_path = "/api/admin/vcsServers?fields=id,url";
constexpr std::string_view k_processor_type = "GiteaChangesProcessor";

// The member `key` of `value` when `value` is an object that has it, else null.
const Json* member(const Json* value, std::string_view key) {
  // Null in gives null out, so lookups can be nested without a check at each level: if "plugins"
  // is missing, the lookups inside it give null as well. The returned pointer refers into the
  // document passed in and is valid only as long as that document lives unchanged.
  if (value == nullptr || !value->is_object()) {
    return nullptr;
  }
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

std::string string_member(const Json* value, std::string_view key) {
  const Json* m = member(value, key);
  // A missing, null or non-string member becomes an empty string, so the caller cannot tell it
  // from a member that is really empty.
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

std::string_view without_trailing_slashes(std::string_view url) {
  // Removes all slashes at the end: "host/git//" becomes "host/git", and "/" becomes empty. The
  // result is a view into the caller's text, not a copy.
  while (!url.empty() && url.back() == '/') {
    url.remove_suffix(1);
  }
  return url;
}

std::string processor_path(std::string_view project_id, std::string_view processor_id) {
  return vcs_processors_path(project_id) + "/" + platform::percent_encode(processor_id);
}

}  // namespace

std::vector<models::Project> list_projects(const client::Client& client) {
  return fetch_all_pages<models::Project>(client, "/api/admin/projects?fields=" + std::string(k_project_fields));
}

models::Project get_project(const client::Client& client, std::string_view short_name) {
  // The whole project list is fetched for one name, so each function here that takes a short name
  // pays for at least one such listing. The comparison is exact, including case.
  std::vector<models::Project> projects = list_projects(client);
  for (models::Project& project : projects) {
    if (project.short_name == short_name) {
      // The list is local and about to be dropped, so the match is moved out of it.
      return std::move(project);
    }
  }
  throw ApiError::invalid("project '" + std::string(short_name) + "' not found");
}

std::vector<models::BundleValue> list_project_states(const client::Client& client, std::string_view short_name) {
  const models::Project project = get_project(client, short_name);
  const std::vector<Json> fields = client.get_json<std::vector<Json>>(
      "/api/admin/projects/" + platform::percent_encode(project.id) + "/customFields?fields=" +
      std::string(k_project_custom_fields));
  for (const Json& custom_field : fields) {
    // Either lookup may give null for a field without a name or bundle; the condition below tests
    // for that before it reads the name.
    const Json* name = member(member(&custom_field, "field"), "name");
    const Json* values = member(member(&custom_field, "bundle"), "values");
    // A "State" field without a list of values does not decide; a later one may.
    if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != "State" ||
        values == nullptr || !values->is_array()) {
      continue;
    }
    std::vector<models::BundleValue> states;
    states.reserve(values->size());
    for (const Json& value : *values) {
      try {
        states.push_back(platform::json::from_value<models::BundleValue>(value));
      } catch (const platform::json::DecodeError& e) {
        // One value that cannot be decoded fails the whole call; a list with a silent gap could
        // pass for the full set of states.
        throw ApiError::invalid(std::string("decode state value: ") + e.what());
      }
    }
    return states;
  }
  // An empty list therefore means that no "State" field had a list of values, or that the list
  // itself was empty.
  return {};
}

std::vector<models::VcsProcessor> list_project_vcs_processors(const client::Client& client,
                                                              std::string_view short_name) {
  const models::Project project = get_project(client, short_name);
  const Json answer = client.get_json<Json>("/api/admin/projects/" + platform::percent_encode(project.id) +
                                            "?fields=plugins(vcsIntegrationSettings(processors(" +
                                            std::string(k_processor_fields) + ")))");
  // A gap at any level of the nesting gives null here instead of an exception.
  const Json* processors = member(member(member(&answer, "plugins"), "vcsIntegrationSettings"), "processors");
  std::vector<models::VcsProcessor> result;
  if (processors == nullptr || !processors->is_array()) {
    return result;  // the project has no VCS integration
  }
  result.reserve(processors->size());
  for (const Json& processor : *processors) {
    result.push_back(parse_vcs_processor(processor));
  }
  return result;
}

models::VcsProcessor get_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                               std::string_view processor_id) {
  // Filters the project's full list, so an id that belongs to another project is reported as not
  // found.
  std::vector<models::VcsProcessor> processors = list_project_vcs_processors(client, short_name);
  for (models::VcsProcessor& processor : processors) {
    if (processor.id == processor_id) {
      return std::move(processor);
    }
  }
  throw ApiError::invalid("VCS processor '" + std::string(processor_id) + "' not found on project '" +
                          std::string(short_name) + "'");
}

models::VcsProcessor create_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                                  std::string_view server_url, const std::string& path,
                                                  const std::optional<std::string>& branch_specification,
                                                  bool enabled) {
  // Tested ahead of the project and server lookups, so a blank path costs no request. The path
  // itself is sent untrimmed.
  if (platform::text::trim(path).empty()) {
    throw ApiError::invalid("path is required");
  }
  const models::Project project = get_project(client, short_name);
  const std::vector<models::VcsServer> servers = fetch_all_pages<models::VcsServer>(client, k_vcs_servers_path);
  // Both sides lose their trailing slashes, so "host/git/" finds a server stored as "host/git".
  // The rest must match exactly, including case.
  const std::string_view wanted = without_trailing_slashes(server_url);
  // Points into `servers`, which has to stay alive and unchanged until the id has been copied into
  // the body.
  const models::VcsServer* server = nullptr;
  for (const models::VcsServer& candidate : servers) {
    if (without_trailing_slashes(candidate.url) == wanted) {
      server = &candidate;
      break;
    }
  }
  if (server == nullptr) {
    throw ApiError::invalid("VCS server '" + std::string(server_url) +
                            "' is not configured in YouTrack; add it under Administration > Integrations > VCS first");
  }
  // Only creation sends a type and a server; the post refers to the server by its id, which is why
  // the URL had to be looked up.
  const Json body = build_vcs_processor_body(std::string(k_processor_type), server->id, path, branch_specification,
                                             enabled);
  const Json answer = client.post_json<Json>(
      vcs_processors_path(project.id) + "?fields=" + std::string(k_processor_fields), body);
  return parse_vcs_processor(answer);
}

models::VcsProcessor update_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                                  std::string_view processor_id,
                                                  const std::optional<std::string>& path,
                                                  const std::optional<std::string>& branch_specification,
                                                  std::optional<bool> enabled) {
  // Looked up separately because the processor lookup below does not hand back the project id that
  // the path needs.
  const models::Project project = get_project(client, short_name);
  get_project_vcs_processor(client, short_name, processor_id);  // an unknown id fails before the POST
  // Type and server are left out, so the request says nothing about them. With no optional
  // argument set, an empty object is posted.
  const Json body = build_vcs_processor_body(std::nullopt, std::nullopt, path, branch_specification, enabled);
  const Json answer = client.post_json<Json>(
      processor_path(project.id, processor_id) + "?fields=" + std::string(k_processor_fields), body);
  return parse_vcs_processor(answer);
}

void delete_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                  std::string_view processor_id) {
  // The path needs the project id, which the processor found below does not carry.
  const models::Project project = get_project(client, short_name);
  get_project_vcs_processor(client, short_name, processor_id);  // an unknown id fails before the DELETE
  client.delete_ignore(processor_path(project.id, processor_id));
}

std::string vcs_processors_path(std::string_view project_id) {
  return "/api/admin/projects/" + platform::percent_encode(project_id) + "/plugins/vcsIntegrationSettings/processors";
}

models::Json build_vcs_processor_body(const std::optional<std::string>& type, const std::optional<std::string>& server_id,
                                      const std::optional<std::string>& path,
                                      const std::optional<std::string>& branch_specification,
                                      std::optional<bool> enabled) {
  // Only what is set gets a key, and set is not the same as non-empty: `enabled` holding false
  // gives {"enabled": false}, and an empty branch specification is sent as an empty string.
  Json body = Json::object();
  if (type) {
    body["$type"] = *type;
  }
  if (server_id) {
    body["server"] = Json{{"id", *server_id}};
  }
  if (path) {
    body["path"] = *path;
  }
  if (branch_specification) {
    body["branchSpecification"] = *branch_specification;
  }
  if (enabled) {
    body["enabled"] = *enabled;
  }
  return body;
}

models::VcsProcessor parse_vcs_processor(const models::Json& value) {
  models::VcsProcessor processor;
  processor.id = string_member(&value, "id");
  processor.type = string_member(&value, "$type");
  const Json* enabled = member(&value, "enabled");
  // The type is tested before the value is read; a missing or non-boolean member counts as
  // disabled.
  processor.enabled = enabled != nullptr && enabled->is_boolean() && enabled->get<bool>();
  processor.path = string_member(&value, "path");
  processor.branch_specification = string_member(&value, "branchSpecification");
  processor.committers = string_member(&value, "committers");
  // May be null when the answer names no server; `string_member` accepts that, and both server
  // members end up empty.
  const Json* server = member(&value, "server");
  processor.server_url = string_member(server, "url");
  processor.server_id = string_member(server, "id");
  return processor;
}

}  // namespace vexil_client::api
