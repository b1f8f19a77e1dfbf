// Projects, their states and their VCS integration processors.
//
// A project is named by its short name (matched byte for byte) and found in the project list;
// the requests then use its database id. Every function blocks, may be called from any thread and
// throws api::ApiError; the synchronous helpers at the end do not fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// Every project, archived ones too, in YouTrack's order (all pages).
std::vector<models::Project> list_projects(const client::Client& client);

// The first project whose short name equals `short_name` exactly.
// Throws ApiError::invalid "project '<name>' not found".
models::Project get_project(const client::Client& client, std::string_view short_name);

// The values of the project's "State" field; empty when the project has no such field.
// Throws ApiError::invalid "decode state value: ..." for a value that is not a BundleValue.
std::vector<models::BundleValue> list_project_states(const client::Client& client, std::string_view short_name);

// The project's VCS processors; empty when the project has no VCS integration.
std::vector<models::VcsProcessor> list_project_vcs_processors(const client::Client& client,
                                                              std::string_view short_name);

// Throws ApiError::invalid "VCS processor '<id>' not found on project '<name>'".
models::VcsProcessor get_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                               std::string_view processor_id);

// Adds a Gitea/Forgejo processor for a VCS server already configured in YouTrack (matched by URL,
// trailing "/" ignored). Refuses a blank path ("path is required") before any request.
models::VcsProcessor create_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                                  std::string_view server_url, const std::string& path,
                                                  const std::optional<std::string>& branch_specification,
                                                  bool enabled);

// Changes only what is given; an unknown processor fails before anything is sent.
models::VcsProcessor update_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                                  std::string_view processor_id,
                                                  const std::optional<std::string>& path,
                                                  const std::optional<std::string>& branch_specification,
                                                  std::optional<bool> enabled);

// An unknown processor fails before anything is sent.
void delete_project_vcs_processor(const client::Client& client, std::string_view short_name,
                                  std::string_view processor_id);

// "/api/admin/projects/<id>/plugins/vcsIntegrationSettings/processors", the id percent-encoded.
std::string vcs_processors_path(std::string_view project_id);

// An object with only the given members, in the order "$type", "server" ({"id": …}), "path",
// "branchSpecification", "enabled".
models::Json build_vcs_processor_body(const std::optional<std::string>& type, const std::optional<std::string>& server_id,
                                      const std::optional<std::string>& path,
                                      const std::optional<std::string>& branch_specification,
                                      std::optional<bool> enabled);

// Reads a processor from YouTrack's object; a missing or mistyped member takes its default.
models::VcsProcessor parse_vcs_processor(const models::Json& value);

}  // namespace vexil_client::api
