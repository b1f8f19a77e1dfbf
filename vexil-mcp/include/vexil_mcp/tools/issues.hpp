// The issue tools: their argument records and bodies.
//
// Twenty tools work on issues: search and records (issues.cpp), activities, custom fields,
// project states and sprints (issues.cpp), links (issue_links.cpp), attachments
// (issue_attachments.cpp), timeline and schedule (issue_schedule.cpp). issues::register_tools
// registers them all. list_project_states and set_issue_sprint take the records of the project and
// agile tools (projects::ProjectRefArgs, agile::SetSprintArgs).
//
// Every body blocks, may be called from any thread, and answers the reply text (pretty JSON) or an
// error object: -32602 for its own argument checks, -32603 otherwise. REST failures are thrown as
// the client's ApiError; the tool wrapper answers them -32603 with their text. Ids are sent
// percent-encoded in paths and unchanged everywhere else.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vexil_client/models.hpp"
#include "vexil_mcp/tools/agile.hpp"
#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::issues {

// ---- argument records -----------------------------------------------------------------------------

struct NoArgs {};

struct IssueIdArgs {
  std::string issue_id;
};

struct GetIssueArgs {
  std::string issue_id;
};

struct DeleteIssueArgs {
  std::string issue_id;
};

struct LinkArgs {
  std::string issue_id;
  std::string link_type;
  std::string target_issue_id;
};

struct SearchIssuesArgs {
  std::optional<std::string> query;
  std::optional<std::uint32_t> top;
  std::optional<std::uint32_t> skip;
};

struct ActivitiesArgs {
  std::string issue_id;
  std::optional<std::uint32_t> limit;  // absent: 100
};

struct CreateIssueArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> description;
  std::optional<std::string> issue_type;
  std::optional<std::string> assignee;
};

struct UpdateIssueArgs {
  std::string issue_id;
  std::optional<std::string> summary;
  std::optional<std::string> description;
};

struct ApplyCommandArgs {
  std::string issue_id;
  std::string command;
};

struct AttachmentIdArgs {
  std::string issue_id;
  std::string attachment_id;
};

struct AddAttachmentArgs {
  std::string issue_id;
  std::optional<std::string> file_path;
  std::optional<std::string> content;   // base64
  std::optional<std::string> filename;  // with `content`
};

struct SetScheduleArgs {
  std::string issue_id;
  std::optional<std::string> start_date;
  std::optional<std::string> due_date;
  std::optional<std::uint32_t> estimation_minutes;
  std::optional<std::string> start_date_field;  // absent: "Start date"
  std::optional<std::string> due_date_field;    // absent: "Due date"
};

struct TimelineArgs {
  std::optional<std::string> query;
  std::optional<std::vector<std::string>> issue_ids;
  std::optional<std::string> start_date_field;
  std::optional<std::string> estimation_field;
  std::optional<std::string> due_date_field;
  std::optional<std::string> assignee_field;
  std::optional<std::string> dependency_link;
  std::optional<std::string> aggregation_link;
  std::optional<std::int64_t> minutes_per_day;
};

// ---- search and records (issues.cpp) ----------------------------------------------------------------

// One page of matching issues, each with its sprints (a failed sprint read leaves it without).
ToolResult search_issues(const Client& client, const SearchIssuesArgs& args);
// The issue report: issue, comments, work items, sprints, links, warnings.
ToolResult get_issue(const Client& client, const GetIssueArgs& args);
ToolResult create_issue(const Client& client, const CreateIssueArgs& args);
ToolResult update_issue(const Client& client, const UpdateIssueArgs& args);
// {"ok": true, "deleted_issue_id": …}
ToolResult delete_issue(const Client& client, const DeleteIssueArgs& args);
// {"ok": true, "issue_id": …, "command": …}
ToolResult apply_command(const Client& client, const ApplyCommandArgs& args);
// At most `limit` (default 100) activities, in YouTrack's order.
ToolResult get_issue_activities(const Client& client, const ActivitiesArgs& args);
// The issue's custom fields, each {"name", "value"} with the value as YouTrack sent it.
ToolResult list_custom_fields(const Client& client, const IssueIdArgs& args);
// {"ok": true, "issue_id": …, "board": …, "sprint": …}; blank names fail -32603.
ToolResult set_issue_sprint(const Client& client, const agile::SetSprintArgs& args);

// ---- links (issue_links.cpp) ------------------------------------------------------------------------

ToolResult list_link_types(const Client& client);
ToolResult list_issue_links(const Client& client, const IssueIdArgs& args);
// The change, then {"ok", "issue_id", "link_type", "target_issue_id", "linkedIssueCounts"} with
// the source issue's counts read afterwards. A blank link type is refused before any request.
ToolResult link_issues(const Client& client, const LinkArgs& args);
ToolResult remove_issue_link(const Client& client, const LinkArgs& args);

// Linked issues per verb (the link type's name when the verb is absent or empty), keys in byte order.
Json build_linked_issue_counts(const std::vector<vexil_client::models::IssueLinkSummary>& summaries);
// The counts of the issue's links as YouTrack reports them now. Throws ApiError.
Json linked_issue_counts(const Client& client, std::string_view issue_id);

// ---- attachments (issue_attachments.cpp) ------------------------------------------------------------

// Largest upload, from a file or from base64 content: 25 MiB.
inline constexpr std::uint64_t k_upload_limit = 26'214'400;

// Numbers the temporary directories of base64 uploads within the process (fetch-and-add).
extern std::atomic<std::uint64_t> TMP_SEQ;

// The validated input of add_issue_attachment.
struct UploadPath {
  std::string path;  // as given
};
struct UploadBytes {
  std::string name;   // one path component: not "", ".", "..", no "/" or NUL
  std::string bytes;  // at most k_upload_limit
};
using UploadSource = std::variant<UploadPath, UploadBytes>;

// Exactly one of file_path and content; content needs a filename, whose last component names the
// upload, and must be canonical standard base64 of at most k_upload_limit bytes. No I/O.
std::variant<UploadSource, ErrorData> resolve_upload_source(const std::optional<std::string>& file_path,
                                                            const std::optional<std::string>& content,
                                                            const std::optional<std::string>& filename);

// Standard base64 with "=" padding, no line breaks.
std::string encode_base64(std::string_view bytes);
// Strict standard base64: canonical padding, no white space, no stray bits in the last symbol.
// Throws platform::Error with the reason ("Invalid symbol 10, offset 4." and the like).
std::string decode_base64(std::string_view text);

ToolResult list_attachments(const Client& client, const IssueIdArgs& args);
// Uploads a local file or base64 content; YouTrack's answer, the created attachments.
ToolResult add_attachment(const Client& client, const AddAttachmentArgs& args);
// The listed metadata plus the downloaded bytes as `content_base64`.
ToolResult get_attachment(const Client& client, const AttachmentIdArgs& args);
// {"ok": true, "issue_id": …, "attachment_id": …}
ToolResult delete_attachment(const Client& client, const AttachmentIdArgs& args);

// ---- timeline and schedule (issue_schedule.cpp) -----------------------------------------------------

// {"entries": [...]} for the issues of exactly one of `query` and `issue_ids`.
ToolResult get_issue_timeline(const Client& client, const TimelineArgs& args);
// Sets the given start date, due date and estimation, in this order; stops at the first failure.
// {"ok": true, "issue_id": …, "applied": {field: value, …}}
ToolResult set_issue_schedule(const Client& client, const SetScheduleArgs& args);

}  // namespace vexil_mcp::tools::issues

// ---- descriptors: field names, documentation and kinds of the input schemas ---------------------------

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::NoArgs> {
  static constexpr std::string_view name = "NoArgs";
  static constexpr auto fields = std::tuple{};
};

namespace vexil_mcp::tools::issues::doc {
inline constexpr std::string_view k_issue_id = "Issue ID, either the readable ID (e.g. `PROJ-123`) or the database ID.";
}  // namespace vexil_mcp::tools::issues::doc

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::IssueIdArgs> {
  using R = vexil_mcp::tools::issues::IssueIdArgs;
  static constexpr std::string_view name = "IssueIdArgs";
  static constexpr auto fields = std::tuple{vexil_mcp::tools::arg(
      "issue_id", &R::issue_id, vexil_mcp::tools::logged::value, vexil_mcp::tools::issues::doc::k_issue_id)};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::GetIssueArgs> {
  using R = vexil_mcp::tools::issues::GetIssueArgs;
  static constexpr std::string_view name = "GetIssueArgs";
  static constexpr auto fields = std::tuple{vexil_mcp::tools::arg(
      "issue_id", &R::issue_id, vexil_mcp::tools::logged::value, vexil_mcp::tools::issues::doc::k_issue_id)};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::DeleteIssueArgs> {
  using R = vexil_mcp::tools::issues::DeleteIssueArgs;
  static constexpr std::string_view name = "DeleteIssueArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       "Issue ID to delete: a readable ID (e.g. `PROJ-123`), a database ID, or a\n"
                                       "draft ID (e.g. `3-22`). Deletion is IRREVERSIBLE.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::LinkArgs> {
  using R = vexil_mcp::tools::issues::LinkArgs;
  static constexpr std::string_view name = "LinkArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                            "Source issue ID, either the readable ID (e.g. `PROJ-123`) or the\ndatabase ID."),
      vexil_mcp::tools::arg("link_type", &R::link_type, vexil_mcp::tools::logged::value,
                            "Link type, identified by its inward/outward command verb (e.g.\n"
                            "`depends on`, `parent for`, `relates to`) or the link-type display name.\n"
                            "Use `list_link_types` to discover the available verbs."),
      vexil_mcp::tools::arg("target_issue_id", &R::target_issue_id, vexil_mcp::tools::logged::value,
                            "Target issue ID the link points to.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::SearchIssuesArgs> {
  using R = vexil_mcp::tools::issues::SearchIssuesArgs;
  static constexpr std::string_view name = "SearchIssuesArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                            "YouTrack search query, e.g. `project: PROJ State: Open #Unresolved`.\n"
                            "Defaults to all visible issues when empty."),
      vexil_mcp::tools::arg("top", &R::top, vexil_mcp::tools::logged::value, "Maximum number of issues to return."),
      vexil_mcp::tools::arg("skip", &R::skip, vexil_mcp::tools::logged::value,
                            "Number of issues to skip (for paging).")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::ActivitiesArgs> {
  using R = vexil_mcp::tools::issues::ActivitiesArgs;
  static constexpr std::string_view name = "ActivitiesArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       vexil_mcp::tools::issues::doc::k_issue_id),
                 vexil_mcp::tools::arg("limit", &R::limit, vexil_mcp::tools::logged::value,
                                       "Maximum number of activity entries to return.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::CreateIssueArgs> {
  using R = vexil_mcp::tools::issues::CreateIssueArgs;
  static constexpr std::string_view name = "CreateIssueArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("project_short_name", &R::project_short_name, vexil_mcp::tools::logged::value_as("project"),
                            "Project short name the issue belongs to (e.g. `PROJ`)."),
      vexil_mcp::tools::arg("summary", &R::summary, vexil_mcp::tools::logged::never, "Issue summary (title)."),
      vexil_mcp::tools::arg("description", &R::description, vexil_mcp::tools::logged::presence("has_description"),
                            "Issue description (Markdown)."),
      vexil_mcp::tools::arg("issue_type", &R::issue_type, vexil_mcp::tools::logged::value,
                            "Optional issue Type (e.g. `Bug`, `Task`)."),
      vexil_mcp::tools::arg("assignee", &R::assignee, vexil_mcp::tools::logged::value, "Optional assignee login.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::UpdateIssueArgs> {
  using R = vexil_mcp::tools::issues::UpdateIssueArgs;
  static constexpr std::string_view name = "UpdateIssueArgs";
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                            vexil_mcp::tools::issues::doc::k_issue_id),
      vexil_mcp::tools::arg("summary", &R::summary, vexil_mcp::tools::logged::presence("has_summary"),
                            "New summary (title)."),
      vexil_mcp::tools::arg("description", &R::description, vexil_mcp::tools::logged::presence("has_description"),
                            "New description (Markdown).")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::ApplyCommandArgs> {
  using R = vexil_mcp::tools::issues::ApplyCommandArgs;
  static constexpr std::string_view name = "ApplyCommandArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       vexil_mcp::tools::issues::doc::k_issue_id),
                 vexil_mcp::tools::arg("command", &R::command, vexil_mcp::tools::logged::value,
                                       "The YouTrack command to apply, e.g. `State Fixed`, `Assignee me`,\n"
                                       "`Priority Critical tag regression`, `Estimation 2h`. This is the way to\n"
                                       "change state, assignee, priority, type, estimation, tags, and links.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::AttachmentIdArgs> {
  using R = vexil_mcp::tools::issues::AttachmentIdArgs;
  static constexpr std::string_view name = "AttachmentIdArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       vexil_mcp::tools::issues::doc::k_issue_id),
                 vexil_mcp::tools::arg("attachment_id", &R::attachment_id, vexil_mcp::tools::logged::value,
                                       "The attachment's `id`, as returned by `list_issue_attachments`.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::AddAttachmentArgs> {
  using R = vexil_mcp::tools::issues::AddAttachmentArgs;
  static constexpr std::string_view name = "AddAttachmentArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       vexil_mcp::tools::issues::doc::k_issue_id),
                 vexil_mcp::tools::arg("file_path", &R::file_path, vexil_mcp::tools::logged::presence("from_path"),
                                       "Path to a local file to upload (primary input). Mutually exclusive with\n"
                                       "`content`; provide exactly one. The file's name (and thus extension, from\n"
                                       "which YouTrack infers the MIME type) is taken from this path."),
                 vexil_mcp::tools::arg("content", &R::content, vexil_mcp::tools::logged::presence("from_content"),
                                       "Base64-encoded file bytes to upload. Mutually exclusive with `file_path`;\n"
                                       "provide exactly one. Requires `filename`."),
                 vexil_mcp::tools::arg("filename", &R::filename, vexil_mcp::tools::logged::value,
                                       "File name to store the attachment under when uploading via `content`. Its\n"
                                       "extension drives the MIME type YouTrack infers. Required with `content`;\n"
                                       "ignored for `file_path` (the path's own file name is used).")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::SetScheduleArgs> {
  using R = vexil_mcp::tools::issues::SetScheduleArgs;
  static constexpr std::string_view name = "SetScheduleArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("issue_id", &R::issue_id, vexil_mcp::tools::logged::value,
                                       vexil_mcp::tools::issues::doc::k_issue_id),
                 vexil_mcp::tools::arg("start_date", &R::start_date, vexil_mcp::tools::logged::value,
                                       "Start date as `yyyy-MM-dd`, written to the start-date field."),
                 vexil_mcp::tools::arg("due_date", &R::due_date, vexil_mcp::tools::logged::value,
                                       "Due date as `yyyy-MM-dd`, written to the due-date field."),
                 vexil_mcp::tools::arg("estimation_minutes", &R::estimation_minutes, vexil_mcp::tools::logged::value,
                                       "Estimation in minutes, written to the `Estimation` period field."),
                 vexil_mcp::tools::arg("start_date_field", &R::start_date_field, vexil_mcp::tools::logged::never,
                                       "Date custom field for the start date (default `Start date`)."),
                 vexil_mcp::tools::arg("due_date_field", &R::due_date_field, vexil_mcp::tools::logged::never,
                                       "Date custom field for the due date (default `Due date`).")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::issues::TimelineArgs> {
  using R = vexil_mcp::tools::issues::TimelineArgs;
  static constexpr std::string_view name = "TimelineArgs";
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                                       "YouTrack search query selecting the issues to chart, e.g.\n"
                                       "`project: PROJ #Unresolved`. Provide exactly one of `query` or\n"
                                       "`issue_ids`."),
                 vexil_mcp::tools::arg("issue_ids", &R::issue_ids, vexil_mcp::tools::logged::count,
                                       "Explicit set of issue IDs to chart, in the order they should appear.\n"
                                       "Provide exactly one of `query` or `issue_ids`."),
                 vexil_mcp::tools::arg("start_date_field", &R::start_date_field, vexil_mcp::tools::logged::never,
                                       "Date custom field holding each bar's start (default `Start date`)."),
                 vexil_mcp::tools::arg("estimation_field", &R::estimation_field, vexil_mcp::tools::logged::never,
                                       "Period custom field holding each bar's duration (default `Estimation`)."),
                 vexil_mcp::tools::arg("due_date_field", &R::due_date_field, vexil_mcp::tools::logged::never,
                                       "Date custom field holding a stored end date, preferred over a computed\n"
                                       "one (default `Due date`)."),
                 vexil_mcp::tools::arg("assignee_field", &R::assignee_field, vexil_mcp::tools::logged::never,
                                       "People custom field used as each bar's owner (default `Assignee`)."),
                 vexil_mcp::tools::arg("dependency_link", &R::dependency_link, vexil_mcp::tools::logged::never,
                                       "Dependency link verb; the issues a bar depends on (default `depends on`)."),
                 vexil_mcp::tools::arg("aggregation_link", &R::aggregation_link, vexil_mcp::tools::logged::never,
                                       "Aggregation link verb; the parent/child rollup (default `parent for`)."),
                 vexil_mcp::tools::arg("minutes_per_day", &R::minutes_per_day, vexil_mcp::tools::logged::never,
                                       "Working minutes per day, used to turn an estimation into calendar days\n"
                                       "when no stored end date exists (default `480`, i.e. 8h).")};
};
