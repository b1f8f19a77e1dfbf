// The link tools: link types, an issue's links, and adding or removing one link.
//
// A change answers the source issue's linked-issue counts read after the change, so the caller can
// see the count move; nothing is cached between the slot read, the change and the counts read.
#include <map>

#include "vexil_client/api/links.hpp"
#include "vexil_mcp/tools/issues.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::issues {

namespace {

Json change_answer(const Client& client, const LinkArgs& args) {
  return Json{{"ok", true},
              {"issue_id", args.issue_id},
              {"link_type", args.link_type},
              {"target_issue_id", args.target_issue_id},
              {"linkedIssueCounts", linked_issue_counts(client, args.issue_id)}};
}

}  // namespace

Json build_linked_issue_counts(const std::vector<vexil_client::models::IssueLinkSummary>& summaries) {
  // std::string orders by unsigned bytes, which is the byte order of the UTF-8 keys.
  std::map<std::string, std::uint64_t> counts;
  for (const vexil_client::models::IssueLinkSummary& summary : summaries) {
    const std::string& key = summary.verb && !summary.verb->empty() ? *summary.verb : summary.link_type;
    counts[key] += summary.targets.size();
  }
  Json object = Json::object();
  for (const auto& [key, count] : counts) {
    object[key] = count;
  }
  return object;
}

Json linked_issue_counts(const Client& client, std::string_view issue_id) {
  return build_linked_issue_counts(vexil_client::api::list_issue_links(client, issue_id));
}

ToolResult list_link_types(const Client& client) { return util::json(vexil_client::api::list_link_types(client)); }

ToolResult list_issue_links(const Client& client, const IssueIdArgs& args) {
  return util::json(vexil_client::api::list_issue_links(client, args.issue_id));
}

ToolResult link_issues(const Client& client, const LinkArgs& args) {
  vexil_client::api::create_link(client, args.issue_id, args.link_type, args.target_issue_id);
  return util::json(change_answer(client, args));
}

ToolResult remove_issue_link(const Client& client, const LinkArgs& args) {
  vexil_client::api::delete_link(client, args.issue_id, args.link_type, args.target_issue_id);
  return util::json(change_answer(client, args));
}

}  // namespace vexil_mcp::tools::issues
