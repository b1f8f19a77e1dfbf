/*
 * Exposes the time-tracking work items of an issue as tools to list, add and delete them. Listing
 * returns the client's data, while the two writes build a small confirmation from their own
 * arguments. Exceptions are not caught here, so a confirmation is returned only after the client
 * call has come back normally.
 */
#include "vexil_mcp/tools/work_items.hpp"

#include "vexil_client/api/work_items.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::work_items {

ToolResult list_work_items(const Client& client, const ListWorkItemsArgs& args) {
  return util::json(vexil_client::api::list_work_items_full(client, args.issue_id));
}

// The reply echoes the issue ID and minutes that were sent; it does not carry the new item's ID,
// which list_work_items can be used to look up.
ToolResult add_work_item(const Client& client, const AddWorkItemArgs& args) {
  vexil_client::api::add_work_item(client, args.issue_id, args.minutes, args.description);
  return util::json(Json{{"ok", true}, {"issue_id", args.issue_id}, {"minutes", args.minutes}});
}

// The client call takes both the issue ID and the work item ID, but the reply names only the
// deleted item.
ToolResult delete_work_item(const Client& client, const DeleteWorkItemArgs& args) {
  vexil_client::api::delete_work_item(client, args.issue_id, args.work_item_id);
  return util::json(Json{{"ok", true}, {"deleted_work_item_id", args.work_item_id}});
}

}  // namespace vexil_mcp::tools::work_items

namespace vexil_mcp::tools {

void work_items::register_tools(Router& router) {
  router.add<ListWorkItemsArgs>(
      "list_work_items", "List time-tracking work items logged against an issue.",
      [](const Client& client, ListWorkItemsArgs args) { return list_work_items(client, args); });
  router.add<AddWorkItemArgs>("add_work_item",
                              "Log a time-tracking work item against an issue. Requires the issue ID, a positive "
                              "duration in minutes, and a description.",
                              [](const Client& client, AddWorkItemArgs args) { return add_work_item(client, args); });
  router.add<DeleteWorkItemArgs>(
      "delete_work_item", "Delete a work item from an issue by its ID.",
      [](const Client& client, DeleteWorkItemArgs args) { return delete_work_item(client, args); });
}

}  // namespace vexil_mcp::tools
