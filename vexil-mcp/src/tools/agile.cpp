/*
 * Answers the board and sprint listing tools. Each handler makes one client API call and turns the
 * result into JSON, while register_tools binds the handlers to the tool names through which the
 * router reaches them.
 */
#include "vexil_mcp/tools/agile.hpp"

#include "vexil_client/api/agile.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::agile {

ToolResult list_boards(const Client& client) { return util::json(vexil_client::api::list_boards(client)); }

ToolResult list_sprints(const Client& client, const ListSprintsArgs& args) {
  return util::json(vexil_client::api::list_sprints(client, args.board_name));
}

}  // namespace vexil_mcp::tools::agile

namespace vexil_mcp::tools {

// set_issue_sprint, which takes SetSprintArgs, is registered with the issue tools.
void agile::register_tools(Router& router) {
  // NoArgs fills the argument slot; the lambda leaves it unnamed because list_boards needs only
  // the client.
  router.add<NoArgs>("list_boards", "List agile boards (id and name).",
                     [](const Client& client, NoArgs) { return list_boards(client); });
  router.add<ListSprintsArgs>("list_sprints", "List the sprints on an agile board by board name.",
                              [](const Client& client, ListSprintsArgs args) { return list_sprints(client, args); });
}

}  // namespace vexil_mcp::tools
