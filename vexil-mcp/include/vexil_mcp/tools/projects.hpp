// The project tools: list_projects, get_project, list_project_vcs_processors, and the body of the
// issue tool list_project_states, which shares ProjectRefArgs.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure is thrown as the client's ApiError; the tool wrapper answers it -32603 with its text.
#pragma once

#include <string>
#include <string_view>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::projects {

// The arguments of list_projects: none (any arguments object decodes).
struct NoArgs {};

// The arguments of get_project, list_project_vcs_processors and list_project_states.
struct ProjectRefArgs {
  std::string short_name;
};

// Every project, as a JSON array.
ToolResult list_projects(const Client& client);
// The first project whose short name equals `short_name` byte for byte, as a JSON object;
// -32603 "project '<short_name>' not found" when none does.
ToolResult get_project(const Client& client, std::string_view short_name);
// The project's VCS processors, as a JSON array ("[]" when it has no VCS integration).
ToolResult list_vcs_processors(const Client& client, std::string_view short_name);
// The values of the project's State field, as a JSON array.
ToolResult list_states(const Client& client, const ProjectRefArgs& args);

}  // namespace vexil_mcp::tools::projects

template <>
struct platform::json::Descriptor<vexil_mcp::tools::projects::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::projects::ProjectRefArgs> {
  using R = vexil_mcp::tools::projects::ProjectRefArgs;
  static constexpr std::string_view name = "ProjectRefArgs";
  static constexpr auto fields = std::tuple{vexil_mcp::tools::arg(
      "short_name", &R::short_name, vexil_mcp::tools::logged::value, "Project short name (e.g. `PROJ`).")};
};
