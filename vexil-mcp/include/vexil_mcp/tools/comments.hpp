// The comment tools: list_comments and add_comment.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure is thrown as the client's ApiError; the tool wrapper answers it -32603 with its text.
#pragma once

#include <string>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::comments {

struct ListCommentsArgs {
  std::string issue_id;
};

struct AddCommentArgs {
  std::string issue_id;
  std::string text;
};

// Every comment of the issue, as a JSON array. Fails when the issue or its comments cannot be
// read (a refused token must reach the wrapper's re-authentication, not look like "no comments").
ToolResult list_comments(const Client& client, const ListCommentsArgs& args);
// Posts the text unchanged; answers {"ok": true, "issue_id": <id as given>}.
ToolResult add_comment(const Client& client, const AddCommentArgs& args);

}  // namespace vexil_mcp::tools::comments

template <>
struct platform::json::Descriptor<vexil_mcp::tools::comments::ListCommentsArgs> {
  using R = vexil_mcp::tools::comments::ListCommentsArgs;
  static constexpr std::string_view name = "ListCommentsArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::comments::AddCommentArgs> {
  using R = vexil_mcp::tools::comments::AddCommentArgs;
  static constexpr std::string_view name = "AddCommentArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID."),
                 vexil_mcp::tools::arg("text", &R::text, vexil_mcp::tools::logged::presence("has_text"),
                                       "Comment text (Markdown).")};
};
