// The work-item tools: list_work_items, add_work_item and delete_work_item.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure, the operation's own input checks included, is thrown as the client's ApiError; the tool
// wrapper answers it -32603 with its text.
#pragma once

#include <cstdint>
#include <string>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::work_items {

struct ListWorkItemsArgs {
  std::string issue_id;
};

struct AddWorkItemArgs {
  std::string issue_id;
  std::uint32_t minutes = 0;
  std::string description;
};

struct DeleteWorkItemArgs {
  std::string issue_id;
  std::string work_item_id;
};

// Every work item of the issue, as a JSON array.
ToolResult list_work_items(const Client& client, const ListWorkItemsArgs& args);
// Refuses 0 minutes ("minutes must be positive") and an empty description ("description is
// required") before any request; answers {"ok": true, "issue_id": …, "minutes": …}.
ToolResult add_work_item(const Client& client, const AddWorkItemArgs& args);
// Answers {"ok": true, "deleted_work_item_id": <id as given>}.
ToolResult delete_work_item(const Client& client, const DeleteWorkItemArgs& args);

}  // namespace vexil_mcp::tools::work_items

template <>
struct platform::json::Descriptor<vexil_mcp::tools::work_items::ListWorkItemsArgs> {
  using R = vexil_mcp::tools::work_items::ListWorkItemsArgs;
  static constexpr std::string_view name = "ListWorkItemsArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::work_items::AddWorkItemArgs> {
  using R = vexil_mcp::tools::work_items::AddWorkItemArgs;
  static constexpr std::string_view name = "AddWorkItemArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
      vexil_mcp::tools::arg("minutes", &R::minutes, vexil_mcp::tools::logged::value,
                            "Duration of the work in minutes (must be positive)."),
      vexil_mcp::tools::arg("description", &R::description, vexil_mcp::tools::logged::presence("has_description"),
                            "Description of the work performed (required by YouTrack).")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::work_items::DeleteWorkItemArgs> {
  using R = vexil_mcp::tools::work_items::DeleteWorkItemArgs;
  static constexpr std::string_view name = "DeleteWorkItemArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                            "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
      vexil_mcp::tools::arg("work_item_id", &R::work_item_id, vexil_mcp::tools::logged::value, "The work item's ID.")};
};
