// The knowledge-base tools: list_articles, get_article, create_article, update_article and
// delete_article.
//
// Every body blocks, may be called from any thread and answers the reply text (pretty JSON). A REST
// failure, the operation's own input checks included, is thrown as the client's ApiError; the tool
// wrapper answers it -32603 with its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vexil_mcp/tools/registry.hpp"

namespace vexil_mcp::tools::articles {

// The arguments of get_article and delete_article.
struct ArticleIdArgs {
  std::string id;
};

struct ListArticlesArgs {
  // An absent optional leaves no entry in the log summary, while a given but empty text still
  // leaves one with nothing after the equals sign.
  std::optional<std::string> project_short_name;
  std::optional<std::string> query;
  // The value kind of logging accepts text, bool, std::uint32_t or std::int64_t, so changing this
  // to another number type also means extending loggable_as and add_value.
  std::optional<std::uint32_t> top;
};

// The plain strings cannot tell missing from empty; only the optional members carry absence.
struct CreateArticleArgs {
  std::string project_short_name;
  std::string summary;
  std::optional<std::string> content;
  std::optional<std::string> parent_id;
};

// Being optional, each text keeps "not given" apart from "given as empty", and the log flags rest
// on that difference.
struct UpdateArticleArgs {
  std::string id;
  std::optional<std::string> summary;
  std::optional<std::string> content;
};

ToolResult list_articles(const Client& client, const ListArticlesArgs& args);
ToolResult get_article(const Client& client, const ArticleIdArgs& args);
// An absent content is sent as the empty text; the created article as YouTrack returns it.
ToolResult create_article(const Client& client, const CreateArticleArgs& args);
ToolResult update_article(const Client& client, const UpdateArticleArgs& args);
// Answers {"ok": true, "deleted_article_id": <id as given>}.
ToolResult delete_article(const Client& client, const ArticleIdArgs& args);

}  // namespace vexil_mcp::tools::articles

// The descriptors stand outside the articles namespace because a specialization must be declared
// in a namespace that encloses its template, here platform::json.
template <>
struct platform::json::Descriptor<vexil_mcp::tools::articles::ArticleIdArgs> {
  using R = vexil_mcp::tools::articles::ArticleIdArgs;
  static constexpr std::string_view name = "ArticleIdArgs";
  // value_as renames the key in the log only: the argument stays `id`, and PROJ-A-1 is logged as
  // "article_id=PROJ-A-1".
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("id", &R::id, vexil_mcp::tools::logged::value_as("article_id"),
                                       "Article ID, either the readable ID (e.g. `PROJ-A-1`) or the database ID.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::articles::ListArticlesArgs> {
  using R = vexil_mcp::tools::articles::ListArticlesArgs;
  static constexpr std::string_view name = "ListArticlesArgs";
  // The order here is also the order of the log entries. With project PROJ, no query and top 5 the
  // summary is "project=PROJ top=5".
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("project_short_name", &R::project_short_name, vexil_mcp::tools::logged::value_as("project"),
                            "Optional project short name to filter by (e.g. `PROJ`)."),
      vexil_mcp::tools::arg("query", &R::query, vexil_mcp::tools::logged::value,
                            "Optional YouTrack search query to filter articles."),
      vexil_mcp::tools::arg("top", &R::top, vexil_mcp::tools::logged::value, "Maximum number of articles to return.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::articles::CreateArticleArgs> {
  using R = vexil_mcp::tools::articles::CreateArticleArgs;
  static constexpr std::string_view name = "CreateArticleArgs";
  // The title is user text and is left out of the log entirely. Values are written before presence
  // flags, so parent_id precedes has_content although it is declared after it: project PROJ, an
  // empty content and parent PROJ-A-1 give "project=PROJ parent_id=PROJ-A-1 has_content=true".
  static constexpr auto fields = std::tuple{
      vexil_mcp::tools::arg("project_short_name", &R::project_short_name, vexil_mcp::tools::logged::value_as("project"),
                            "Project short name the article belongs to (e.g. `PROJ`)."),
      vexil_mcp::tools::arg("summary", &R::summary, vexil_mcp::tools::logged::never, "Article summary (title)."),
      vexil_mcp::tools::arg("content", &R::content, vexil_mcp::tools::logged::presence("has_content"),
                            "Article content (Markdown)."),
      vexil_mcp::tools::arg("parent_id", &R::parent_id, vexil_mcp::tools::logged::value,
                            "Optional parent article ID to nest this article under.")};
};

template <>
struct platform::json::Descriptor<vexil_mcp::tools::articles::UpdateArticleArgs> {
  using R = vexil_mcp::tools::articles::UpdateArticleArgs;
  static constexpr std::string_view name = "UpdateArticleArgs";
  // Both flags are written on every call, showing which texts were given without revealing them.
  // For PROJ-A-1 with an empty summary and no content the log reads "article_id=PROJ-A-1
  // has_summary=true has_content=false".
  static constexpr auto fields =
      std::tuple{vexil_mcp::tools::arg("id", &R::id, vexil_mcp::tools::logged::value_as("article_id"),
                                       "Article ID, either the readable ID or the database ID."),
                 vexil_mcp::tools::arg("summary", &R::summary, vexil_mcp::tools::logged::presence("has_summary"),
                                       "New summary (title)."),
                 vexil_mcp::tools::arg("content", &R::content, vexil_mcp::tools::logged::presence("has_content"),
                                       "New content (Markdown).")};
};
