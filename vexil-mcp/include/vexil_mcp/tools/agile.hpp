// The agile tools: list_boards and list_sprints, and SetSprintArgs, the arguments of the issue
// tool set_issue_sprint.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure is thrown as the client's ApiError; the tool wrapper answers it -32603 with its text.
#pragma once

#include <string>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::agile {

// The arguments of list_boards: none (any arguments object decodes).
struct NoArgs {};

// The arguments of list_sprints.
struct ListSprintsArgs {
  std::string board_name;
};

// The arguments of set_issue_sprint.
struct SetSprintArgs {
  std::string issue_id;
  std::string board_name;
  std::string sprint_name;
};

// Every agile board, as a JSON array.
ToolResult list_boards(const Client& client);
// The sprints of the first board named exactly `board_name`, as a JSON array;
// -32603 "board '<board_name>' not found" when there is none.
ToolResult list_sprints(const Client& client, const ListSprintsArgs& args);

}  // namespace vexil_mcp::tools::agile

template <>
struct platform::json::Descriptor<vexil_mcp::tools::agile::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::agile::ListSprintsArgs> {
  using R = vexil_mcp::tools::agile::ListSprintsArgs;
  static constexpr std::string_view name = "ListSprintsArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("board_name", &R::board_name, vexil_mcp::tools::logged::value_as("board"),
                                       "Name of the agile board whose sprints to list.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::agile::SetSprintArgs> {
  using R = vexil_mcp::tools::agile::SetSprintArgs;
  static constexpr std::string_view name = "SetSprintArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
                 vexil_mcp::tools::arg("board_name", &R::board_name, vexil_mcp::tools::logged::value_as("board"),
                                       "Name of the agile board the sprint belongs to."),
                 vexil_mcp::tools::arg("sprint_name", &R::sprint_name, vexil_mcp::tools::logged::value_as("sprint"),
                                       "Name of the sprint to assign the issue to.")};
};
