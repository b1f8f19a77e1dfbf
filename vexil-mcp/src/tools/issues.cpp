// The issue tools' registration, their argument summaries, and the bodies of the search, record,
// activity, custom-field and sprint tools. Links, attachments, timeline and schedule have files
// of their own (issue_*.cpp).
#include "vexil_mcp/tools/issues.hpp"

#include "vexil_client/api/agile.hpp"
#include "vexil_client/api/custom_fields.hpp"
#include "vexil_client/api/inspect.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_client/api/search.hpp"
#include "vexil_mcp/tools/projects.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::issues {

// ---- argument summaries ---------------------------------------------------------------------------

namespace {


}  // namespace

// ---- search and records ---------------------------------------------------------------------------

ToolResult search_issues(const Client& client, const SearchIssuesArgs& args) {
  // An absent query is sent as an empty string and is not an error. Paging is left to the API
  // call: top 50 with skip 100 asks for the 101st result onwards.
  return util::json(vexil_client::api::fetch_issues_page(client, args.query.value_or(""), args.top, args.skip));
}

ToolResult get_issue(const Client& client, const GetIssueArgs& args) {
  // The same inspect_issue report feeds list_comments, which turns a "comments: " warning into an
  // error. This handler does not examine the warnings, so unreadable comments do not make the
  // whole call fail.
  return util::json(vexil_client::api::inspect_issue(client, args.issue_id));
}

ToolResult create_issue(const Client& client, const CreateIssueArgs& args) {
  vexil_client::api::CreateIssueRequest request;
  request.project = args.project_short_name;
  request.summary = args.summary;
  // Description is the one field given a default, an empty string; issue_type and assignee are
  // copied as they came, so an absent value stays absent.
  request.description = args.description.value_or("");
  request.issue_type = args.issue_type;
  request.assignee = args.assignee;
  return util::json(vexil_client::api::create_issue(client, request));
}

ToolResult update_issue(const Client& client, const UpdateIssueArgs& args) {
  // Both values pass through without a default, so a field the caller left out is not mistaken for
  // one to be emptied.
  return util::json(vexil_client::api::update_issue(client, args.issue_id, args.summary, args.description));
}

// Nothing here asks for confirmation; the tool's description puts that duty on the caller. The
// answer repeats the ID as it was given and is built only after the delete call has returned.
ToolResult delete_issue(const Client& client, const DeleteIssueArgs& args) {
  vexil_client::api::delete_issue(client, args.issue_id);
  return util::json(Json{{"ok", true}, {"deleted_issue_id", args.issue_id}});
}

ToolResult apply_command(const Client& client, const ApplyCommandArgs& args) {
  // The command text is passed on without being parsed here. set_issue_schedule uses the same call
  // for its estimation, so 90 minutes there becomes the command "Estimation 90m".
  vexil_client::api::apply_command_one(client, args.issue_id, args.command);
  // This echoes the request, not the issue's state afterwards; a caller who needs the resulting
  // field values has to read the issue again.
  return util::json(Json{{"ok", true}, {"issue_id", args.issue_id}, {"command", args.command}});
}

// ---- activities, custom fields, sprint ------------------------------------------------------------

ToolResult get_issue_activities(const Client& client, const ActivitiesArgs& args) {
  // The default applies only when limit is absent: a limit of 0 is a present value and stays 0.
  const std::size_t maximum = args.limit.value_or(100);
  // The tool exposes just the issue and the limit, so the three arguments between them are passed
  // empty.
  return util::json(
      vexil_client::api::list_issue_activities(client, args.issue_id, {}, std::nullopt, std::nullopt, maximum));
}

ToolResult list_custom_fields(const Client& client, const IssueIdArgs& args) {
  return util::json(vexil_client::api::list_issue_custom_fields(client, args.issue_id));
}

ToolResult set_issue_sprint(const Client& client, const agile::SetSprintArgs& args) {
  // The API call takes a list of issues, so the single ID is wrapped in a one-element list.
  vexil_client::api::set_issues_sprint(client, {args.issue_id}, args.board_name, args.sprint_name);
  return util::json(
      Json{{"ok", true}, {"issue_id", args.issue_id}, {"board", args.board_name}, {"sprint", args.sprint_name}});
}

}  // namespace vexil_mcp::tools::issues

namespace vexil_mcp::tools {

// Some handlers bound here have their bodies in the issue_*.cpp files. Defining the function as
// issues::register_tools lets its body find them unqualified, while names from the sibling
// namespaces projects and agile need their prefix.
void issues::register_tools(Router& router) {
  // The argument struct is named twice in each registration, as the template argument and as the
  // lambda's parameter; change both together.
  router.add<SearchIssuesArgs>(
      "search_issues",
      "Search issues with a YouTrack query (e.g. `project: PROJ State: Open #Unresolved`). `top` limits the count, "
      "`skip` offsets for paging. Returns id, summary, custom fields, assignee, and sprints.",
      [](const Client& client, SearchIssuesArgs args) { return search_issues(client, args); });
  router.add<GetIssueArgs>(
      "get_issue",
      "Get a single issue by its readable ID (e.g. `PROJ-123`) or database ID, including description, custom "
      "fields, comments, work items, sprints, and links.",
      [](const Client& client, GetIssueArgs args) { return get_issue(client, args); });
  router.add<CreateIssueArgs>(
      "create_issue",
      "Create a new issue. Requires the project short name and a summary; description, issue type, and assignee "
      "are optional.",
      [](const Client& client, CreateIssueArgs args) { return create_issue(client, args); });
  router.add<UpdateIssueArgs>("update_issue", "Update an existing issue's summary and/or description.",
                              [](const Client& client, UpdateIssueArgs args) { return update_issue(client, args); });
  router.add<DeleteIssueArgs>(
      "delete_issue",
      "Delete an issue by its ID (a readable id like `PROJ-123`, a database id, or a draft id like `3-22`). "
      "WARNING: deletion is IRREVERSIBLE; the caller is responsible for confirming intent before calling. Inverse "
      "of `create_issue` / `create_draft_issue`.",
      [](const Client& client, DeleteIssueArgs args) { return delete_issue(client, args); });
  router.add<ApplyCommandArgs>(
      "apply_command",
      "Apply a YouTrack command to an issue (e.g. `State Fixed`, `Assignee me`, `tag regression`, `Priority "
      "Critical`). General-purpose way to change fields, tags, and links via the command language.",
      [](const Client& client, ApplyCommandArgs args) { return apply_command(client, args); });
  router.add<ActivitiesArgs>(
      "get_issue_activities", "Get the change history (activity stream) of an issue.",
      [](const Client& client, ActivitiesArgs args) { return get_issue_activities(client, args); });
  // The tool name says "issue" where the handler's name does not, here and in the attachment
  // tools; clients see only the string, so renaming a handler leaves them unaffected.
  router.add<IssueIdArgs>("list_issue_custom_fields", "List the custom fields and their current values on an issue.",
                          [](const Client& client, IssueIdArgs args) { return list_custom_fields(client, args); });
  router.add<IssueIdArgs>("list_issue_attachments", "List the file attachments on an issue.",
                          [](const Client& client, IssueIdArgs args) { return list_attachments(client, args); });
  // The "exactly one" rule is enforced by resolve_upload_source, which answers invalid_params for
  // both or neither. A filename matters only with content; with file_path it is ignored and the
  // path's last component names the attachment.
  router.add<AddAttachmentArgs>(
      "add_issue_attachment",
      "Upload a file as an attachment on an issue, e.g. a screenshot or log. Provide exactly one of `file_path` (a "
      "local path) or `content` (base64 bytes, with `filename`). YouTrack infers the MIME type from the file name's "
      "extension. Returns the created attachment(s) with id, name, url, size, and mimeType.",
      [](const Client& client, AddAttachmentArgs args) { return add_attachment(client, args); });
  // The handler lists the issue's attachments first, because the download needs the URL found
  // there. An ID that is not on this issue therefore gives invalid_params before any download
  // starts.
  router.add<AttachmentIdArgs>(
      "get_issue_attachment",
      "Download an issue attachment by id (use `list_issue_attachments` to find the id). Returns the attachment's "
      "metadata plus its bytes as base64 in `content_base64`.",
      [](const Client& client, AttachmentIdArgs args) { return get_attachment(client, args); });
  // Deleting takes the same arguments as downloading but goes straight to the API call, without
  // looking the ID up in the list.
  router.add<AttachmentIdArgs>(
      "delete_issue_attachment", "Delete an attachment from an issue by id.",
      [](const Client& client, AttachmentIdArgs args) { return delete_attachment(client, args); });
  router.add<NoArgs>("list_link_types",
                     "List the issue link types configured on the instance (e.g. Relates, Depends on), including the "
                     "command-language verbs.",
                     [](const Client& client, NoArgs) { return list_link_types(client); });
  // The handler tests for presence before emptiness: an empty issue_ids list sent together with a
  // query is refused as both, and an empty list or a blank query alone is refused as nothing
  // selected.
  router.add<TimelineArgs>(
      "get_issue_timeline",
      "Read a computed Gantt-style timeline for a set of issues, selected by a YouTrack `query` or an explicit "
      "`issue_ids` list (provide exactly one). Each entry carries the resolved start/end dates, estimation, "
      "assignee, and dependency/parent/child relationships. YouTrack has no Gantt REST resource, so the timeline is "
      "computed from issue primitives; the start-date/estimation/due-date/assignee fields and the "
      "dependency/aggregation link verbs are overridable.",
      [](const Client& client, TimelineArgs args) { return get_issue_timeline(client, args); });
  // Counts are keyed by verb, or by link type name when the verb is missing or empty, and equal
  // keys are added up: summaries with 2 and 3 targets under one verb give 5.
  router.add<LinkArgs>(
      "link_issues",
      "Create a link from one issue to another. Identify `link_type` by its command verb (e.g. `depends on`, "
      "`parent for`, `relates to`) or the link-type display name; use `list_link_types` to discover the available "
      "verbs. Returns `linkedIssueCounts`, the source issue's per-verb link counts after the change. Inverse: "
      "`remove_issue_link`.",
      [](const Client& client, LinkArgs args) { return link_issues(client, args); });
  // The counts are read by a second request after the removal, so an error from that read does not
  // mean the link is still there.
  router.add<LinkArgs>(
      "remove_issue_link",
      "Remove an existing link from one issue to another, identified by the same `link_type` verb/name used to "
      "create it. Returns `linkedIssueCounts`, the source issue's per-verb link counts after removal, so the caller "
      "can confirm the count dropped. Inverse of `link_issues`.",
      [](const Client& client, LinkArgs args) { return remove_issue_link(client, args); });
  // This returns the summaries themselves, from the same API call whose results the link counts
  // are added up from.
  router.add<IssueIdArgs>(
      "list_issue_links",
      "List an issue's links as focused summaries: link-type name, direction, command verb, and target issue ids.",
      [](const Client& client, IssueIdArgs args) { return list_issue_links(client, args); });
  // Only the date field names can be overridden; the estimation goes to "Estimation". A due date
  // with 90 minutes and no start date answers with two applied entries, "Due date" and
  // "Estimation", the latter holding "90m".
  router.add<SetScheduleArgs>(
      "set_issue_schedule",
      "Set an issue's scheduling fields: `start_date` and/or `due_date` (each `yyyy-MM-dd`) and/or "
      "`estimation_minutes`. Provide at least one. The start/due date custom-field names are overridable (default "
      "`Start date` / `Due date`).",
      [](const Client& client, SetScheduleArgs args) { return set_issue_schedule(client, args); });
  // The handler and its argument struct belong to the projects namespace; only the registration
  // sits with the issue tools.
  router.add<projects::ProjectRefArgs>(
      "list_project_states", "List the valid State values for a project's State custom field.",
      [](const Client& client, projects::ProjectRefArgs args) { return projects::list_states(client, args); });
  // The argument struct comes from agile but the handler is the one defined above, so the type is
  // qualified and the call is not.
  router.add<agile::SetSprintArgs>(
      "set_issue_sprint", "Assign an issue to a sprint on an agile board (both identified by name).",
      [](const Client& client, agile::SetSprintArgs args) { return set_issue_sprint(client, args); });
}

}  // namespace vexil_mcp::tools
