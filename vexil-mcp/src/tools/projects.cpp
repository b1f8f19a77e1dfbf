/*
 * Exposes read-only project queries as tools. Each handler makes one vexil_client call and wraps
 * its result with util::json; nothing is caught here, so an exception from the client passes on to
 * whoever invoked the tool. register_tools ties tool names and argument records to the handlers
 * through lambdas that capture nothing, since the client arrives with each call.
 */
#include "vexil_mcp/tools/projects.hpp"

#include "vexil_client/api/projects.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::projects {

ToolResult list_projects(const Client& client) { return util::json(vexil_client::api::list_projects(client)); }

ToolResult get_project(const Client& client, std::string_view short_name) {
  return util::json(vexil_client::api::get_project(client, short_name));
}

ToolResult list_vcs_processors(const Client& client, std::string_view short_name) {
  return util::json(vexil_client::api::list_project_vcs_processors(client, short_name));
}

ToolResult list_states(const Client& client, const ProjectRefArgs& args) {
  return util::json(vexil_client::api::list_project_states(client, args.short_name));
}

}  // namespace vexil_mcp::tools::projects

namespace vexil_mcp::tools {

// list_project_states, which also takes ProjectRefArgs, is registered with the issue tools.
void projects::register_tools(Router& router) {
  router.add<NoArgs>("list_projects",
                     "List all projects, including short name, name, description, archived status, and leader.",
                     [](const Client& client, NoArgs) { return list_projects(client); });
  // The handler gets a view of args.short_name, which stays valid because the lambda owns args
  // until the handler returns.
  router.add<ProjectRefArgs>("get_project", "Get a single project by its short name.",
                             [](const Client& client, ProjectRefArgs args) { return get_project(client, args.short_name); });
  // The tool name is longer than the handler's, list_vcs_processors. Router::find compares the
  // registered name, so clients must send this one.
  router.add<ProjectRefArgs>(
      "list_project_vcs_processors", "List the VCS integration processors configured on a project.",
      [](const Client& client, ProjectRefArgs args) { return list_vcs_processors(client, args.short_name); });
}

}  // namespace vexil_mcp::tools
