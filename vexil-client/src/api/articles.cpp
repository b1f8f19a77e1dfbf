/*
 * Lists, reads, creates, updates and deletes knowledge base articles through the YouTrack REST
 * API. Reading, creating and updating ask for the same full set of fields, so their results are
 * filled alike, while a listing asks for a shorter set without the content. Creation turns the
 * project's short name into an id first, because the body refers to the project by id.
 */
#include "vexil_client/api/articles.hpp"

#include "platform/percent.hpp"
#include "vexil_client/api.hpp"
#include "platform/text.hpp"
#include "vexil_client/models_codec.hpp"

namespace vexil_client::api {

namespace {

using models::Json;

constexpr std::string_view k_article_fields =
    "id,idReadable,summary,content,updated,created,hasChildren,parentArticle(id,idReadable,summary),"
    "project(id,shortName,name),tags(id,name),visibility,reporter(login,fullName)";
// Articles from a listing come without content, creation time, tags, visibility, reporter and
// hasChildren; a caller that needs those has to fetch the article by id.
constexpr std::string_view k_article_list_fields =
    "id,idReadable,summary,updated,parentArticle(id,idReadable,summary),project(id,shortName,name)";

std::string article_path(std::string_view article_id) {
  return "/api/articles/" + platform::percent_encode(article_id) + "?fields=" + std::string(k_article_fields);
}

// The search text: the project as "project: {ABC}", followed by the query when it is not blank.
std::string article_query(const std::optional<std::string>& project, const std::optional<std::string>& query) {
  // Project "DOC" with query "setup" gives "project: {DOC} setup"; with a blank query it gives
  // "project: {DOC}" and no trailing blank. Without a project the query is passed on unchanged.
  if (project) {
    std::string text = "project: {" + *project + "}";
    if (query && !platform::text::trim(*query).empty()) {
      text += " " + *query;
    }
    return text;
  }
  return query.value_or(std::string());
}

}  // namespace

std::vector<models::Article> list_articles(const client::Client& client, const std::optional<std::string>& project,
                                           const std::optional<std::string>& query, std::optional<std::uint32_t> top) {
  std::string path = "/api/articles?fields=" + std::string(k_article_list_fields);
  const std::string search = article_query(project, query);
  if (!search.empty()) {
    // Encoding keeps the blanks, braces and any "&" of the search text inside this one parameter.
    path += "&query=" + platform::percent_encode(search);
  }
  // A given count makes a single request for at most that many articles, and 0 counts as given.
  // Without it, fetch_all_pages collects the whole list.
  if (top) {
    path += "&$top=" + std::to_string(*top);
    return client.get_json<std::vector<models::Article>>(path);
  }
  return fetch_all_pages<models::Article>(client, path);
}

models::Article get_article(const client::Client& client, std::string_view article_id) {
  return client.get_json<models::Article>(article_path(article_id));
}

models::Article create_article(const client::Client& client, std::string_view project_short_name,
                               std::string_view summary, std::string_view content,
                               const std::optional<std::string>& parent_article_id) {
  if (platform::text::trim(project_short_name).empty()) {
    throw ApiError::invalid("project short name is required");
  }
  if (platform::text::trim(summary).empty()) {
    throw ApiError::invalid("article summary is required");
  }
  // Runs after both argument checks, so a blank project or summary costs no request.
  const std::string project_id = resolve_project_id(client, project_short_name);
  Json body = Json::object();
  body["project"] = Json{{"id", project_id}};
  body["summary"] = summary;
  body["content"] = content;
  // An empty parent id is treated like an absent one, and the article is created without a parent.
  if (parent_article_id && !parent_article_id->empty()) {
    body["parentArticle"] = Json{{"id", *parent_article_id}};
  }
  return client.post_json<models::Article>("/api/articles?fields=" + std::string(k_article_fields), body);
}

models::Article update_article(const client::Client& client, std::string_view article_id,
                               const std::optional<std::string>& summary, const std::optional<std::string>& content) {
  // Absent and empty differ here: an absent text is left out of the body, while an empty one is
  // sent and counts as a change.
  if (!summary && !content) {
    throw ApiError::invalid("nothing to update: pass at least one of summary, content");
  }
  Json body = Json::object();
  if (summary) {
    body["summary"] = *summary;
  }
  if (content) {
    body["content"] = *content;
  }
  return client.post_json<models::Article>(article_path(article_id), body);
}

void delete_article(const client::Client& client, std::string_view article_id) {
  client.delete_ignore("/api/articles/" + platform::percent_encode(article_id));
}

}  // namespace vexil_client::api
