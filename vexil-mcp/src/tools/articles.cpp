/*
 * Offers knowledge base articles as tools to list, read, create, update and delete. Each handler
 * unpacks its argument struct into one client API call and wraps the outcome as JSON, and
 * register_tools ties the handlers to their names. No state is kept between calls, so an update or
 * a delete works directly from the ID given, without reading the article first.
 */
#include "vexil_mcp/tools/articles.hpp"

#include "vexil_client/api/articles.hpp"
#include "vexil_mcp/tools/util.hpp"

namespace vexil_mcp::tools::articles {

ToolResult list_articles(const Client& client, const ListArticlesArgs& args) {
  return util::json(vexil_client::api::list_articles(client, args.project_short_name, args.query, args.top));
}

ToolResult get_article(const Client& client, const ArticleIdArgs& args) {
  return util::json(vexil_client::api::get_article(client, args.id));
}

ToolResult create_article(const Client& client, const CreateArticleArgs& args) {
  // Absent content becomes an empty string, while parent_id is handed on as it came.
  return util::json(vexil_client::api::create_article(client, args.project_short_name, args.summary,
                                                      args.content.value_or(std::string()), args.parent_id));
}

ToolResult update_article(const Client& client, const UpdateArticleArgs& args) {
  // No default is filled in here, unlike in create_article: replacing an absent content with an
  // empty string would make it look like a request to blank the article.
  return util::json(vexil_client::api::update_article(client, args.id, args.summary, args.content));
}

ToolResult delete_article(const Client& client, const ArticleIdArgs& args) {
  // The call gives nothing to report, so the answer is built from the requested ID; an exception
  // here skips it.
  vexil_client::api::delete_article(client, args.id);
  return util::json(Json{{"ok", true}, {"deleted_article_id", args.id}});
}

}  // namespace vexil_mcp::tools::articles

namespace vexil_mcp::tools {

void articles::register_tools(Router& router) {
  router.add<ListArticlesArgs>(
      "list_articles",
      "List knowledge base articles, optionally filtered by project short name and/or a search query.",
      [](const Client& client, ListArticlesArgs args) { return list_articles(client, args); });
  router.add<ArticleIdArgs>("get_article", "Get a single knowledge base article by ID, including its content.",
                            [](const Client& client, ArticleIdArgs args) { return get_article(client, args); });
  router.add<CreateArticleArgs>("create_article",
                                "Create a new knowledge base article. Requires the project short name and a summary; "
                                "content and a parent article ID are optional.",
                                [](const Client& client, CreateArticleArgs args) { return create_article(client, args); });
  router.add<UpdateArticleArgs>("update_article", "Update an existing article's summary and/or content.",
                                [](const Client& client, UpdateArticleArgs args) { return update_article(client, args); });
  router.add<ArticleIdArgs>("delete_article", "Delete a knowledge base article by ID.",
                            [](const Client& client, ArticleIdArgs args) { return delete_article(client, args); });
}

}  // namespace vexil_mcp::tools
