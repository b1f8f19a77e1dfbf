// The REST operations of YouTrack, one function per request kind.
//
// Every operation takes the Client by reference, makes its requests strictly one after another,
// and throws api::ApiError (a failed request arrives as its client::ClientError).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vexil_client/client.hpp"
#include "vexil_client/error.hpp"

namespace vexil_client::api {

inline constexpr std::size_t k_page_size = 100;

// Every record of a YouTrack collection: GET path&$top=<page>&$skip=<n>, until a page comes back
// with fewer records than the page size. `path` already holds a "?" (its fields= projection).
// A page size of 0 is refused with ApiError::invalid.
template <class T>
std::vector<T> fetch_all_pages(const client::Client& client, std::string_view path, std::size_t page_size = k_page_size) {
  if (page_size == 0) {
    throw ApiError::invalid("page size must be at least 1");
  }
  std::vector<T> all;
  for (std::size_t skip = 0;; skip += page_size) {
    std::string page_path(path);
    page_path += "&$top=";
    page_path += std::to_string(page_size);
    page_path += "&$skip=";
    page_path += std::to_string(skip);
    std::vector<T> page = client.get_json<std::vector<T>>(page_path);
    const std::size_t received = page.size();
    all.insert(all.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
    if (received < page_size) {
      return all;
    }
  }
}

}  // namespace vexil_client::api

#include "vexil_client/api/projects.hpp"
#include "vexil_client/api/issues.hpp"
#include "vexil_client/api/custom_fields.hpp"
#include "vexil_client/api/work_items.hpp"
#include "vexil_client/api/users.hpp"
#include "vexil_client/api/articles.hpp"
#include "vexil_client/api/search.hpp"
#include "vexil_client/api/agile.hpp"
#include "vexil_client/api/attachments.hpp"
#include "vexil_client/api/links.hpp"
#include "vexil_client/api/inspect.hpp"
#include "vexil_client/api/timeline.hpp"
