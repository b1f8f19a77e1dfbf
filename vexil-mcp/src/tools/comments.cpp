#include "vexil_mcp/tools/comments.hpp"

#include <string_view>

#include "vexil_client/api/inspect.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::comments {

namespace {

// The warning inspect_issue leaves when the comments could not be read.
constexpr std::string_view k_comments_warning = "comments: ";

}  // namespace

ToolResult list_comments(const Client& client, const ListCommentsArgs& args) {
  const vexil_client::models::IssueInspect report = vexil_client::api::inspect_issue(client, args.issue_id);
  // The report turns unreadable comments into a warning; answering "[]" would hide a refused
  // token from the wrapper's re-authentication, so the comments' error is the answer.
  for (const std::string& warning : report.warnings) {
    if (warning.starts_with(k_comments_warning)) {
      return error::internal_error(warning.substr(k_comments_warning.size()));
    }
  }
  return util::json(report.comments);
}

ToolResult add_comment(const Client& client, const AddCommentArgs& args) {
  vexil_client::api::add_comment(client, args.issue_id, args.text);
  return util::json(Json{{"ok", true}, {"issue_id", args.issue_id}});
}

}  // namespace vexil_mcp::tools::comments

namespace vexil_mcp::tools {

void comments::register_tools(Router& router) {
  router.add<ListCommentsArgs>("list_comments", "List comments on an issue, including author and timestamps.",
                               [](const Client& client, ListCommentsArgs args) { return list_comments(client, args); });
  router.add<AddCommentArgs>("add_comment", "Add a comment to an issue.",
                             [](const Client& client, AddCommentArgs args) { return add_comment(client, args); });
}

}  // namespace vexil_mcp::tools
