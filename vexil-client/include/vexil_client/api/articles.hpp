// Knowledge-base articles: list, read, create, update, delete.
//
// An article id is its readable id or its database id. Every function blocks, may be called from
// any thread and throws api::ApiError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"
#include "vexil_client/models.hpp"

namespace vexil_client::api {

// Articles matching the project (as "project: {<short name>}") and the query. With `top`, one
// request for at most that many; without, every page. Listed articles carry only the id, readable
// id, summary, update time, parent and project.
std::vector<models::Article> list_articles(const client::Client& client, const std::optional<std::string>& project,
                                           const std::optional<std::string>& query, std::optional<std::uint32_t> top);

models::Article get_article(const client::Client& client, std::string_view article_id);

// Refuses a blank project short name ("project short name is required"), then a blank summary
// ("article summary is required"), before any request. `content` is sent even when empty; the
// parent only when given and not empty.
models::Article create_article(const client::Client& client, std::string_view project_short_name,
                               std::string_view summary, std::string_view content,
                               const std::optional<std::string>& parent_article_id);

// Sends only what is given (an empty text counts as given). With neither, refused before any
// request: "nothing to update: pass at least one of summary, content".
models::Article update_article(const client::Client& client, std::string_view article_id,
                               const std::optional<std::string>& summary, const std::optional<std::string>& content);

void delete_article(const client::Client& client, std::string_view article_id);

}  // namespace vexil_client::api
