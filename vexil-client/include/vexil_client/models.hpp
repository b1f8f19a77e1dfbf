// The JSON records exchanged with YouTrack (see platform/json_record.hpp for the rules). Sources
// that read or write them include vexil_client/models_codec.hpp.
//
// Member names, their order, which members must be present and how absent values are written
// are what the command line and the MCP server print, so the descriptors below are an external
// interface: change them only on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json_record.hpp"

namespace vexil_client::models {

using Json = platform::json::Json;

// A YouTrack user account.
struct User {
  std::string id;
  std::string login;
  std::string full_name;  // "fullName"
  std::string email;
  bool banned = false;
};

// The short reference to a user embedded in comments, work items, attachments, activities, articles.
struct Author {
  std::string login;
  std::string full_name;  // "fullName"
};

// One entry of an issue's customFields; `value` is kept exactly as YouTrack sent it: null, a string
// or number, an object with `name` (and often `presentation`), a user object, or a list of those.
struct CustomField {
  std::string name;
  Json value;
};

// One value of an enumerated set, such as one of a project's states.
struct BundleValue {
  std::string name;
  std::string description;
  bool is_resolved = false;  // "isResolved"
};

// A sprint of an agile board.
struct Sprint {
  std::string id;
  std::string name;
  bool is_current = false;             // "isCurrent"
  std::optional<std::int64_t> start;   // epoch milliseconds
  std::optional<std::int64_t> finish;  // epoch milliseconds
  bool archived = false;
};

// An issue as returned by issue searches and issue reads.
struct Issue {
  std::string id_readable;  // "idReadable"
  std::string summary;
  std::string description;
  std::optional<std::int64_t> resolved;  // epoch milliseconds; left out of the output when absent
  std::vector<CustomField> custom_fields;  // "customFields"
  // Not part of YouTrack's issue: the issue search fills it after reading; left out when empty.
  std::vector<Sprint> sprints;
};

// An agile board.
struct AgileBoard {
  std::string id;
  std::string name;
};

// A YouTrack project.
struct Project {
  std::string id;
  std::string short_name;  // "shortName"
  std::string name;
  std::string description;
  bool archived = false;
  std::optional<User> leader;
};

// The reference to a parent article.
struct ArticleRef {
  std::string id;
  std::string id_readable;  // "idReadable"
  std::string summary;
};

// The project of an article.
struct ArticleProjectRef {
  std::string id;
  std::string short_name;  // "shortName"
  std::string name;
};

// A tag of an article.
struct ArticleTag {
  std::string id;
  std::string name;
};

// A knowledge-base article.
struct Article {
  std::string id;
  std::string id_readable;  // "idReadable"
  std::string summary;
  std::string content;
  std::int64_t updated = 0;  // epoch milliseconds
  std::int64_t created = 0;  // epoch milliseconds
  bool has_children = false;  // "hasChildren"
  std::optional<ArticleRef> parent_article;  // "parentArticle"
  std::optional<ArticleProjectRef> project;
  std::vector<ArticleTag> tags;  // the one list that also accepts null
  std::optional<Json> visibility;  // written back as read
  std::optional<Author> reporter;
};

// A comment of an issue.
struct IssueComment {
  std::string id;
  std::optional<std::int64_t> created;  // epoch milliseconds
  std::optional<std::int64_t> updated;  // epoch milliseconds
  std::string text;
  Author author;
};

// The duration of a work item.
struct WorkDuration {
  std::int64_t minutes = 0;
  std::string presentation;  // YouTrack's display form
};

// A time-tracking work item without its id, as the issue report reads it.
struct WorkItem {
  std::int64_t date = 0;  // epoch milliseconds
  WorkDuration duration;
  Author author;
  std::string text;
};

// A work item with its id, as the work-item listing reads it.
struct WorkItemFull {
  std::string id;
  std::int64_t date = 0;  // epoch milliseconds
  WorkDuration duration;
  Author author;
  std::string text;
};

// A file attached to an issue.
struct Attachment {
  std::string id;
  std::string name;
  std::string url;  // the download address as YouTrack gives it
  std::int64_t size = 0;  // bytes
  std::string mime_type;  // "mimeType"
  std::int64_t created = 0;  // epoch milliseconds
  Author author;
};

// A kind of issue link.
struct IssueLinkType {
  std::string name;
  std::optional<std::string> localized_name;    // "localizedName"
  std::optional<std::string> source_to_target;  // "sourceToTarget": the outward verb
  std::optional<std::string> target_to_source;  // "targetToSource": the inward verb
  bool directed = false;
};

// One link slot of an issue: a link type in one direction with the issues linked that way.
struct IssueLink {
  std::string id;  // empty when the projection did not ask for it; then left out
  std::optional<std::string> direction;  // such as "INWARD"
  IssueLinkType link_type;  // "linkType"
  std::optional<std::string> verb;  // never read: set by resolve_verb only
  std::vector<Issue> issues;

  // Sets `verb` from the direction and the link type; defined with the link operations.
  void resolve_verb();
};

// One line of the link listing of an issue; built by the library, never read from YouTrack.
struct IssueLinkSummary {
  std::string link_type;  // "link_type" (snake case, unlike YouTrack's keys)
  std::string direction;
  std::optional<std::string> verb;
  std::vector<std::string> targets;  // the readable ids of the linked issues
};

// The category of an activity.
struct ActivityCategory {
  std::string id;  // such as "CommentsCategory"
};

// The custom field behind an activity's field.
struct ActivityCustomFieldRef {
  std::string name;
};

// The field an activity changed.
struct ActivityField {
  std::string name;
  std::optional<ActivityCustomFieldRef> custom_field;  // "customField"
};

// One entry of an issue's activity stream.
struct Activity {
  std::string id;
  std::int64_t timestamp = 0;  // epoch milliseconds
  Author author;
  ActivityCategory category;
  std::optional<ActivityField> field;
  Json added;    // as YouTrack reported it: a list, a text, a number or null
  Json removed;  // likewise
};

// A VCS server registered in YouTrack; only read.
struct VcsServer {
  std::string id;
  std::string url;
};

// A project's VCS integration processor; built by the library from YouTrack's processor object.
struct VcsProcessor {
  std::string id;
  std::string type;  // "$type": YouTrack's processor type; left out when empty
  bool enabled = false;
  std::string path;  // repository path
  std::string branch_specification;  // "branchSpecification"
  std::string committers;
  std::string server_url;  // "serverUrl"
  std::string server_id;  // "serverId"; left out when empty
};

}  // namespace vexil_client::models

// ---- Descriptors -------------------------------------------------------------------------------

template <>
struct platform::json::Descriptor<vexil_client::models::User> {
  using R = vexil_client::models::User;
  static constexpr std::string_view name = "User";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("login", &R::login, Mode::null_tolerant),
      field("fullName", &R::full_name, Mode::null_tolerant),
      field("email", &R::email, Mode::null_tolerant),
      field("banned", &R::banned, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Author> {
  using R = vexil_client::models::Author;
  static constexpr std::string_view name = "Author";
  static constexpr auto fields = std::tuple{
      field("login", &R::login, Mode::null_tolerant),
      field("fullName", &R::full_name, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::CustomField> {
  using R = vexil_client::models::CustomField;
  static constexpr std::string_view name = "CustomField";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::required),
      field("value", &R::value, Mode::any),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::BundleValue> {
  using R = vexil_client::models::BundleValue;
  static constexpr std::string_view name = "BundleValue";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::null_tolerant),
      field("description", &R::description, Mode::null_tolerant),
      field("isResolved", &R::is_resolved, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Sprint> {
  using R = vexil_client::models::Sprint;
  static constexpr std::string_view name = "Sprint";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
      field("isCurrent", &R::is_current, Mode::defaulted),
      field("start", &R::start, Mode::optional),
      field("finish", &R::finish, Mode::optional),
      field("archived", &R::archived, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Issue> {
  using R = vexil_client::models::Issue;
  static constexpr std::string_view name = "Issue";
  static constexpr auto fields = std::tuple{
      field("idReadable", &R::id_readable, Mode::required),
      field("summary", &R::summary, Mode::null_tolerant),
      field("description", &R::description, Mode::null_tolerant),
      field("resolved", &R::resolved, Mode::optional, Omit::when_absent),
      field("customFields", &R::custom_fields, Mode::defaulted),
      field("sprints", &R::sprints, Mode::defaulted, Omit::when_empty),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::AgileBoard> {
  using R = vexil_client::models::AgileBoard;
  static constexpr std::string_view name = "AgileBoard";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::required),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Project> {
  using R = vexil_client::models::Project;
  static constexpr std::string_view name = "Project";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("shortName", &R::short_name, Mode::required),
      field("name", &R::name, Mode::null_tolerant),
      field("description", &R::description, Mode::null_tolerant),
      field("archived", &R::archived, Mode::defaulted),
      field("leader", &R::leader, Mode::optional),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ArticleRef> {
  using R = vexil_client::models::ArticleRef;
  static constexpr std::string_view name = "ArticleRef";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("idReadable", &R::id_readable, Mode::null_tolerant),
      field("summary", &R::summary, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ArticleProjectRef> {
  using R = vexil_client::models::ArticleProjectRef;
  static constexpr std::string_view name = "ArticleProjectRef";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("shortName", &R::short_name, Mode::null_tolerant),
      field("name", &R::name, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ArticleTag> {
  using R = vexil_client::models::ArticleTag;
  static constexpr std::string_view name = "ArticleTag";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("name", &R::name, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Article> {
  using R = vexil_client::models::Article;
  static constexpr std::string_view name = "Article";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("idReadable", &R::id_readable, Mode::null_tolerant),
      field("summary", &R::summary, Mode::null_tolerant),
      field("content", &R::content, Mode::null_tolerant),
      field("updated", &R::updated, Mode::defaulted),
      field("created", &R::created, Mode::defaulted),
      field("hasChildren", &R::has_children, Mode::defaulted),
      field("parentArticle", &R::parent_article, Mode::optional),
      field("project", &R::project, Mode::optional),
      field("tags", &R::tags, Mode::null_tolerant),
      field("visibility", &R::visibility, Mode::optional),
      field("reporter", &R::reporter, Mode::optional),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::IssueComment> {
  using R = vexil_client::models::IssueComment;
  static constexpr std::string_view name = "IssueComment";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("created", &R::created, Mode::optional),
      field("updated", &R::updated, Mode::optional),
      field("text", &R::text, Mode::null_tolerant),
      field("author", &R::author, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::WorkDuration> {
  using R = vexil_client::models::WorkDuration;
  static constexpr std::string_view name = "WorkDuration";
  static constexpr auto fields = std::tuple{
      field("minutes", &R::minutes, Mode::defaulted),
      field("presentation", &R::presentation, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::WorkItem> {
  using R = vexil_client::models::WorkItem;
  static constexpr std::string_view name = "WorkItem";
  static constexpr auto fields = std::tuple{
      field("date", &R::date, Mode::defaulted),
      field("duration", &R::duration, Mode::defaulted),
      field("author", &R::author, Mode::defaulted),
      field("text", &R::text, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::WorkItemFull> {
  using R = vexil_client::models::WorkItemFull;
  static constexpr std::string_view name = "WorkItemFull";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::defaulted),
      field("date", &R::date, Mode::defaulted),
      field("duration", &R::duration, Mode::defaulted),
      field("author", &R::author, Mode::defaulted),
      field("text", &R::text, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Attachment> {
  using R = vexil_client::models::Attachment;
  static constexpr std::string_view name = "Attachment";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("name", &R::name, Mode::defaulted),
      field("url", &R::url, Mode::defaulted),
      field("size", &R::size, Mode::defaulted),
      field("mimeType", &R::mime_type, Mode::defaulted),
      field("created", &R::created, Mode::defaulted),
      field("author", &R::author, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::IssueLinkType> {
  using R = vexil_client::models::IssueLinkType;
  static constexpr std::string_view name = "IssueLinkType";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::null_tolerant),
      field("localizedName", &R::localized_name, Mode::optional, Omit::when_absent),
      field("sourceToTarget", &R::source_to_target, Mode::optional, Omit::when_absent),
      field("targetToSource", &R::target_to_source, Mode::optional, Omit::when_absent),
      field("directed", &R::directed, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::IssueLink> {
  using R = vexil_client::models::IssueLink;
  static constexpr std::string_view name = "IssueLink";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::defaulted, Omit::when_empty),
      field("direction", &R::direction, Mode::optional, Omit::when_absent),
      field("linkType", &R::link_type, Mode::defaulted),
      field("verb", &R::verb, Mode::never_read, Omit::when_absent),
      field("issues", &R::issues, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::IssueLinkSummary> {
  using R = vexil_client::models::IssueLinkSummary;
  static constexpr std::string_view name = "IssueLinkSummary";
  static constexpr auto fields = std::tuple{
      field("link_type", &R::link_type, Mode::defaulted),
      field("direction", &R::direction, Mode::defaulted),
      field("verb", &R::verb, Mode::optional, Omit::when_absent),
      field("targets", &R::targets, Mode::defaulted),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ActivityCategory> {
  using R = vexil_client::models::ActivityCategory;
  static constexpr std::string_view name = "ActivityCategory";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ActivityCustomFieldRef> {
  using R = vexil_client::models::ActivityCustomFieldRef;
  static constexpr std::string_view name = "ActivityCustomFieldRef";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::ActivityField> {
  using R = vexil_client::models::ActivityField;
  static constexpr std::string_view name = "ActivityField";
  static constexpr auto fields = std::tuple{
      field("name", &R::name, Mode::null_tolerant),
      field("customField", &R::custom_field, Mode::optional),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::Activity> {
  using R = vexil_client::models::Activity;
  static constexpr std::string_view name = "Activity";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::required),
      field("timestamp", &R::timestamp, Mode::defaulted),
      field("author", &R::author, Mode::defaulted),
      field("category", &R::category, Mode::defaulted),
      field("field", &R::field, Mode::optional),
      field("added", &R::added, Mode::any),
      field("removed", &R::removed, Mode::any),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::VcsServer> {
  using R = vexil_client::models::VcsServer;
  static constexpr std::string_view name = "VcsServer";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::null_tolerant),
      field("url", &R::url, Mode::null_tolerant),
  };
};

template <>
struct platform::json::Descriptor<vexil_client::models::VcsProcessor> {
  using R = vexil_client::models::VcsProcessor;
  static constexpr std::string_view name = "VcsProcessor";
  static constexpr auto fields = std::tuple{
      field("id", &R::id, Mode::defaulted),
      field("$type", &R::type, Mode::defaulted, Omit::when_empty),
      field("enabled", &R::enabled, Mode::defaulted),
      field("path", &R::path, Mode::defaulted),
      field("branchSpecification", &R::branch_specification, Mode::defaulted),
      field("committers", &R::committers, Mode::defaulted),
      field("serverUrl", &R::server_url, Mode::defaulted),
      field("serverId", &R::server_id, Mode::defaulted, Omit::when_empty),
  };
};
